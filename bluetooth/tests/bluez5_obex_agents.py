'''dbusmock's bluez5-obex template as the OBEX agent needs it: the manager object also lists its
client interface and the agent manager under the daemon's name for it, which BluezQt waits for before it calls the daemon operational, and the mock
interface adds incoming push sessions and their transfers, moves a transfer along and calls the
agent as the daemon does, from the connection that owns the daemon's name.
'''

import importlib

import dbus
from dbusmock import OBJECT_MANAGER_IFACE, mockobject

# The template's bus settings and its mock methods (dbusmock takes the methods from this module);
# its module name is no Python identifier.
bluez5_obex = importlib.import_module('dbusmock.templates.bluez5-obex')
globals().update({name: value for name, value in vars(bluez5_obex).items()
                  if not name.startswith('_') and name != 'load'})

OBEX_AGENT_MANAGER_IFACE = 'org.bluez.obex.AgentManager1'


def load(mock, parameters):
    bluez5_obex.load(mock, parameters)
    obex = mockobject.objects['/org/bluez/obex']
    obex.props[bluez5_obex.CLIENT_IFACE] = {}
    # The daemon's agent manager is named within its own namespace, not the template's.
    obex.AddMethods(OBEX_AGENT_MANAGER_IFACE, [('RegisterAgent', 'o', '', ''), ('UnregisterAgent', 'o', '', '')])
    obex.props[OBEX_AGENT_MANAGER_IFACE] = {}


def _added(path, interface, props):
    mockobject.objects['/'].EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}',
                                       [dbus.ObjectPath(path), {interface: props}])


@dbus.service.method(bluez5_obex.OBEX_MOCK_IFACE, in_signature='ss', out_signature='o')
def AddPushSession(self, destination, root):
    '''Adds a server session with a remote device, receiving into the root folder.'''
    session_id = 0
    while '/org/bluez/obex/server/session%d' % session_id in mockobject.objects:
        session_id += 1
    path = '/org/bluez/obex/server/session%d' % session_id
    props = {
        'Source': dbus.String('00:11:22:33:44:55', variant_level=1),
        'Destination': dbus.String(destination, variant_level=1),
        'Channel': dbus.Byte(9, variant_level=1),
        'Target': dbus.String('00001105-0000-1000-8000-00805f9b34fb', variant_level=1),
        'Root': dbus.String(root, variant_level=1),
    }
    self.AddObject(path, bluez5_obex.SESSION_IFACE, props, [])
    _added(path, bluez5_obex.SESSION_IFACE, props)
    return path


@dbus.service.method(bluez5_obex.OBEX_MOCK_IFACE, in_signature='ossts', out_signature='o')
def AddPushTransfer(self, session, name, mime_type, size, status):
    '''Adds an incoming transfer of the session in the given status.'''
    transfer_id = 0
    while '%s/transfer%d' % (session, transfer_id) in mockobject.objects:
        transfer_id += 1
    path = '%s/transfer%d' % (session, transfer_id)
    props = {
        'Status': dbus.String(status, variant_level=1),
        'Session': dbus.ObjectPath(session, variant_level=1),
        'Name': dbus.String(name, variant_level=1),
        'Type': dbus.String(mime_type, variant_level=1),
        'Size': dbus.UInt64(size, variant_level=1),
        'Time': dbus.UInt64(0, variant_level=1),
        'Filename': dbus.String('', variant_level=1),
        'Transferred': dbus.UInt64(0, variant_level=1),
    }
    self.AddObject(path, bluez5_obex.TRANSFER_IFACE, props, [('Cancel', '', '', '')])
    _added(path, bluez5_obex.TRANSFER_IFACE, props)
    return path


@dbus.service.method(bluez5_obex.OBEX_MOCK_IFACE, in_signature='osa{sv}', out_signature='')
def SetTransfer(self, path, status, changes):
    '''Sets a transfer's status (and any other properties given) and announces the change.'''
    transfer = mockobject.objects[path]
    changed = {'Status': dbus.String(status, variant_level=1)}
    for key, value in changes.items():
        changed[key] = value
    for key, value in changed.items():
        transfer.props[bluez5_obex.TRANSFER_IFACE][key] = value
    transfer.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as',
                        [bluez5_obex.TRANSFER_IFACE, changed, []])



@dbus.service.method(bluez5_obex.OBEX_MOCK_IFACE, in_signature='ssas', out_signature='s',
                     async_callbacks=('answered', 'failed'))
def CallAgent(self, agent, method, transfers, answered, failed):
    '''Calls the agent (a bus name) at its object as the daemon does, from the connection that owns
    the daemon's name, and answers with the agent's answer: the name to receive the file under
    (empty for a method without one) or its error.'''
    def refused(error):
        failed(dbus.exceptions.DBusException(error.get_dbus_message(), name=error.get_dbus_name()))

    self.connection.call_async(agent, '/com/vinta/obexservice/agent', 'org.bluez.obex.Agent1', method,
                               'o' * len(transfers), [dbus.ObjectPath(path) for path in transfers],
                               lambda *reply: answered(str(reply[0]) if reply else ''), refused, timeout=300)
