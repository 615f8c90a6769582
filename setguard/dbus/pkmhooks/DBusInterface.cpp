/*
 * Takes the package manager's install, upgrade and remove calls and passes the application id to
 * the controller. Each hook runs through handleHook, which marks activity, admits root alone and
 * decides which failures the caller sees. Install and upgrade read the id from a record, while
 * remove is given it directly.
 */
#include "dbus/pkmhooks/DBusInterface.h"

#include "core/ApplicationId.h"
#include "dbus/Handler.h"

namespace Setguard::DBus::PkmHooks {

namespace {

constexpr const char *ApplicationIdKey = "general.id";

// The package manager always sends the id as a string; a record without one is a bad call, not a
// failure of the daemon.
std::string applicationIdOf(const std::map<std::string, sdbus::Variant> &record)
{
    const auto found = record.find(ApplicationIdKey);
    // A key holding another type, such as an integer, is refused like a missing one. Being an
    // sdbus::Error, the refusal passes handleHook's inner catch and reaches the caller.
    if (found == record.end() || !found->second.containsValueOfType<std::string>())
        throw sdbus::Error("org.freedesktop.DBus.Error.InvalidArgs",
                           std::string("The package record has no string \"") + ApplicationIdKey + "\"");
    return found->second.get<std::string>();
}

// A record from the bus may name anything; only a proper id may reach the storage or an object path.
bool acceptable(uid_t caller, const std::string &applicationId)
{
    if (Core::isApplicationId(applicationId))
        return true;
    // Returning false instead of throwing lets the hook end normally, so the package manager gets
    // no error for an id that is not managed here.
    Common::logAboutCaller(Common::LogLevel::Error, caller, "Ignoring the invalid application id '%1'", {applicationId});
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
    // Registered once the controller and caller pointers are set, since an incoming hook uses
    // both.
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
        const uid_t caller = admitRoot(getObject(), *m_callers);
        try {
            // The inner try covers only the work, because its log line needs the admitted uid. A
            // Core::Error ends there and the call is answered normally, unlike in withReplyErrors,
            // which sends it back as a reply.
            work(caller);
        } catch (const Core::Error &error) {
            Common::logAboutCaller(Common::LogLevel::Error, caller, "%1", {error.what()});
        }
    } catch (const sdbus::Error &) {
        // sdbus::Error is itself a std::exception, so it is caught first to keep its own name and
        // message.
        throw;
    } catch (const std::exception &exception) {
        throw Common::Sdbus::toReplyError(exception);
    }
}

void DBusInterface::OnInstall(const std::map<std::string, sdbus::Variant> &applicationData)
{
    // handleHook runs the work before it returns, so capturing the arguments by reference is
    // sound.
    handleHook([&](uid_t caller) {
        const auto applicationId = applicationIdOf(applicationData);
        if (acceptable(caller, applicationId))
            m_controller->onInstall(applicationId);
    });
}

void DBusInterface::OnUpgrade(const std::map<std::string, sdbus::Variant> &applicationData)
{
    handleHook([&](uid_t caller) {
        const auto applicationId = applicationIdOf(applicationData);
        if (acceptable(caller, applicationId))
            m_controller->onUpgrade(applicationId);
    });
}

void DBusInterface::OnRemove(const std::string &applicationID)
{
    // There is no record to unpack, so acceptable is the only check between the argument and the
    // controller.
    handleHook([&](uid_t caller) {
        if (acceptable(caller, applicationID))
            m_controller->onRemove(applicationID);
    });
}

} // namespace Setguard::DBus::PkmHooks
