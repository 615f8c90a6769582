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

// The values read and changed are the current user's, so only that user's processes may reach
// them; root stands for the system's own tools.
void DBusInterface::admitCaller()
{
    admitRootOrUser(getObject(), [this] { return m_users->currentUser(); });
}

std::map<std::string, sdbus::Variant> DBusInterface::GetConfiguration()
{
    return handleCall(*this, [&] {
        admitCaller();
        return encodeConfig(m_controller->getConfiguration(m_applicationId));
    });
}

void DBusInterface::ChangeConfiguration(const std::map<std::string, sdbus::Variant> &configuration)
{
    handleCall(*this, [&] {
        admitCaller();
        m_controller->changeConfiguration(m_applicationId, decodeConfig(configuration, Types::Reason::SetByUser));
    });
}

} // namespace Setguard::DBus::Application
