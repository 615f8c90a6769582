/*
 * Serves the administrator's calls on the bus and hands them to the controller. Each call runs
 * through handleCall, which marks activity, admits root or the management account and only then
 * runs the work. describeConfig and decodeConfig translate configurations on the way out and in,
 * and errors leave as bus error replies.
 */
#include "dbus/admin/DBusInterface.h"

#include "core/ApplicationId.h"
#include "dbus/Handler.h"

namespace Setguard::DBus::Admin {

namespace {

// An id outside the rule names no managed application and must reach no path.
void checkApplicationId(const std::string &applicationId)
{
    // Called within handleCall's work, so the caller sees only NotConfigurable's name and fixed
    // message while the quoted id goes to the log.
    if (!Core::isApplicationId(applicationId))
        throw Core::Error(Core::ErrorCode::NotConfigurable, "Invalid application id '" + applicationId + "'");
}

} // namespace

DBusInterface::DBusInterface(sdbus::IConnection &connection, std::string objectPath, IController &controller,
                             Caller::SdbusCallers &callers, std::string managementAccount)
    : AdaptorInterfaces(connection, std::move(objectPath))
    , m_controller(&controller)
    , m_callers(&callers)
    , m_managementAccount(std::move(managementAccount))
{
    markActive();
    // Comes last because a handler may run once registered and needs the members set above.
    registerAdaptor();
}

DBusInterface::~DBusInterface()
{
    unregisterAdaptor();
}

uid_t DBusInterface::admitCaller()
{
    return admitRootOr(getObject(), *m_callers, m_managementAccount);
}

std::vector<std::string> DBusInterface::GetApplications()
{
    return handleCall(*this, [&] { return admitCaller(); }, [&] { return m_controller->getApplications(); });
}

std::map<std::string, sdbus::Variant> DBusInterface::GetConfiguration(const std::string &applicationId,
                                                                      const int32_t &userId)
{
    return handleCall(*this, [&] { return admitCaller(); }, [&] {
        // Runs after admission, so a refused caller gets AccessDenied whatever id it names.
        checkApplicationId(applicationId);
        return describeConfig(m_controller->getConfiguration(applicationId, userId));
    });
}

void DBusInterface::ChangeConfiguration(const std::string &applicationId, const int32_t &userId,
                                        const std::map<std::string, sdbus::Variant> &configuration)
{
    handleCall(*this, [&] { return admitCaller(); }, [&] {
        checkApplicationId(applicationId);
        // The whole dictionary is decoded before the controller is called, so one value of an
        // unsupported type leaves every setting unchanged.
        m_controller->changeConfiguration(applicationId, userId, Types::Initiator::Admin,
                                          decodeConfig(configuration, Types::Reason::SetByAdmin));
    });
}

} // namespace Setguard::DBus::Admin
