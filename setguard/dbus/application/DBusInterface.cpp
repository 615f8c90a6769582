#include "dbus/application/DBusInterface.h"

#include "dbus/Handler.h"

namespace Setguard::DBus::Application {

DBusInterface::DBusInterface(sdbus::IConnection &connection, std::string objectPath, std::string applicationId,
                             IController &controller, Core::IUserManager &users)
    : AdaptorInterfaces(connection, std::move(objectPath))
    , m_controller(&controller)
    , m_users(&users)
    , m_applicationId(std::move(applicationId))
{
    markActive();
    registerAdaptor();
}

DBusInterface::~DBusInterface()
{
    unregisterAdaptor();
}

std::map<std::string, sdbus::Variant> DBusInterface::GetConfiguration()
{
    // The values read and changed are the current user's, so only that user's processes may reach
    // them; root stands for the system's own tools. An admitted user's call then works on that
    // user's own values, so that a switch of users after the check serves nobody another user's.
    return handleCall(*this, [&] {
        const std::optional<uid_t> user = admitRootOrCurrentUser(getObject(), *m_users);
        return encodeConfig(m_controller->getConfiguration(m_applicationId, user));
    });
}

void DBusInterface::ChangeConfiguration(const std::map<std::string, sdbus::Variant> &configuration)
{
    handleCall(*this, [&] {
        const std::optional<uid_t> user = admitRootOrCurrentUser(getObject(), *m_users);
        m_controller->changeConfiguration(m_applicationId, user, decodeConfig(configuration, Types::Reason::SetByUser));
    });
}

} // namespace Setguard::DBus::Application
