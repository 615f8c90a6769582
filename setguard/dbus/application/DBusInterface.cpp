#include "dbus/application/DBusInterface.h"

#include "dbus/Handler.h"

namespace Setguard::DBus::Application {

DBusInterface::DBusInterface(sdbus::IConnection &connection, std::string objectPath, std::string applicationId,
                             IController &controller)
    : AdaptorInterfaces(connection, std::move(objectPath))
    , m_controller(&controller)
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
    return handleCall(*this, [&] { return encodeConfig(m_controller->getConfiguration(m_applicationId)); });
}

void DBusInterface::ChangeConfiguration(const std::map<std::string, sdbus::Variant> &configuration)
{
    handleCall(*this, [&] {
        m_controller->changeConfiguration(m_applicationId, decodeConfig(configuration, Types::Reason::SetByUser));
    });
}

} // namespace Setguard::DBus::Application
