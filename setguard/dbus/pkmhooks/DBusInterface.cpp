#include "dbus/pkmhooks/DBusInterface.h"

#include "core/ApplicationId.h"
#include "dbus/Handler.h"

namespace Setguard::DBus::PkmHooks {

namespace {

std::string applicationIdOf(const std::map<std::string, sdbus::Variant> &record)
{
    return record.at("general.id").get<std::string>();
}

// A record from the bus may name anything; only a proper id may reach the storage or an object path.
bool acceptable(const std::string &applicationId)
{
    if (Core::isApplicationId(applicationId))
        return true;
    Common::Log(Common::LogLevel::Error) << "Ignoring the invalid application id '"
                                         << Common::displayText(applicationId) << "'";
    return false;
}

} // namespace

DBusInterface::DBusInterface(sdbus::IConnection &connection, std::string objectPath, IController &controller,
                             Caller::SdbusCallers &callers)
    : AdaptorInterfaces(connection, std::move(objectPath))
    , m_controller(&controller)
    , m_callers(&callers)
{
    markActive();
    registerAdaptor();
}

DBusInterface::~DBusInterface()
{
    unregisterAdaptor();
}

template <typename Work>
void DBusInterface::handleHook(Work &&work)
{
    markActive();
    try {
        admitRoot(getObject(), *m_callers);
        try {
            work();
        } catch (const Core::Error &error) {
            Common::Log(Common::LogLevel::Error) << Common::displayText(error.what());
        }
    } catch (const sdbus::Error &) {
        throw;
    } catch (const std::exception &exception) {
        throw Common::Sdbus::toReplyError(exception);
    }
}

void DBusInterface::OnInstall(const std::map<std::string, sdbus::Variant> &applicationData)
{
    handleHook([&] {
        const auto applicationId = applicationIdOf(applicationData);
        if (acceptable(applicationId))
            m_controller->onInstall(applicationId);
    });
}

void DBusInterface::OnUpgrade(const std::map<std::string, sdbus::Variant> &applicationData)
{
    handleHook([&] {
        const auto applicationId = applicationIdOf(applicationData);
        if (acceptable(applicationId))
            m_controller->onUpgrade(applicationId);
    });
}

void DBusInterface::OnRemove(const std::string &applicationID)
{
    handleHook([&] {
        if (acceptable(applicationID))
            m_controller->onRemove(applicationID);
    });
}

} // namespace Setguard::DBus::PkmHooks
