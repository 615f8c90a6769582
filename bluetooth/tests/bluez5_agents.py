'''dbusmock's bluez5 template as BluezQt needs it: its object manager also lists the profile
manager of "/org/bluez", which the daemon has but the template gives no properties, so that
BluezQt does not take the daemon for incomplete and follows adapters and devices as they come;
and a second registration of an agent is refused as the daemon does.
'''

# The template's bus settings and its mock methods (dbusmock takes the methods from this module).
from dbusmock.templates.bluez5 import *  # noqa: F401,F403
from dbusmock import mockobject
from dbusmock.templates import bluez5


def load(mock, parameters):
    bluez5.load(mock, parameters)
    agent_manager = mockobject.objects['/org/bluez']
    agent_manager.props[bluez5.PROFILE_MANAGER_IFACE] = {}
    # The template's refusal of a second agent names this attribute, which it never sets.
    agent_manager.agent_path = ''

