#include "HooksDBusInterface.h"

#include "Controller.h"

#include "common/CallerLog.h"

#include <caller/SdbusCallers.h>
#include <memory>
#include <optional>
#include <sdbus-c++/Message.h>

namespace Daemon::PKM::Hooks {
namespace {

constexpr const char *AccessDenied = "org.freedesktop.DBus.Error.AccessDenied";

// The same process: its id and its start time.
bool sameProcess(const Caller::Identity &caller, const Caller::Identity &packageManager)
{
    return caller.facts && packageManager.facts && caller.facts->pid == packageManager.facts->pid &&
           caller.facts->startTime == packageManager.facts->startTime;
}

/// The kept reply to one call, released where it is answered: its message belongs to the session
/// connection, whose lock its release takes.
using Reply = std::shared_ptr<std::optional<sdbus::Result<>>>;

void refuse(const Reply &reply, const std::string &packageId, const std::string &sender, const Caller::Identity &caller,
            const std::string &why)
{
    // Anyone of the session may call: its refusals get a few lines a minute.
    const uid_t uid = caller.credentials.uid;
    Common::logAboutCaller(Common::LogLevel::Warning, uid == Caller::InvalidUid ? std::nullopt : std::optional<uid_t>(uid),
                           "Refusing OnRemove of \"%1\" from %2: %3", {packageId, sender, why});
    (*reply)->returnError(sdbus::Error(AccessDenied, "Only the package manager may call OnRemove"));
    reply->reset();
}

std::string described(const Caller::Identity &caller)
{
    if (!caller.facts)
        return "uid " + std::to_string(caller.credentials.uid) + ", " + caller.reason;
    return "uid " + std::to_string(caller.credentials.uid) + ", pid " + std::to_string(caller.facts->pid);
}

} // namespace

DBusInterface::DBusInterface(sdbus::IConnection &connection, sdbus::ObjectPath path, Core::Controller &controller,
                             Caller::SdbusCallers &callers)
    : AdaptorInterfaces(connection, std::move(path))
    , m_controller(controller)
    , m_callers(callers)
{
    registerAdaptor();
}

DBusInterface::~DBusInterface()
{
    try {
        unregisterAdaptor();
    } catch (const sdbus::Error &error) {
        Common::Log(Common::LogLevel::Warning) << error.getMessage();
        Common::Log(Common::LogLevel::Warning) << "Couldn't unregister adaptor for the ru.zyl.PKM.Hooks dbus interface";
    }
}

// Every client of the session may call the store, but a removal hook deletes an application's records
// in every home: only the package manager that removed the package may ask for that. The caller's
// process on the session bus must be root's and the very process that owns the package manager's
// name on the system bus, as both bus daemons tell; neither is waited for in the handler.
void DBusInterface::OnRemove(sdbus::Result<> &&result, std::string packageId)
{
    const sdbus::Message *message = getObject().getCurrentlyProcessedMessage();
    const std::string sender = message ? message->getSender() : std::string();
    auto reply = std::make_shared<std::optional<sdbus::Result<>>>(std::move(result));
    Core::Controller &controller = m_controller;
    m_callers.identify(sender, [reply, packageId, sender, &controller](const Caller::Identity &caller) {
        if (caller.credentials.uid != 0 || !caller.facts) {
            refuse(reply, packageId, sender, caller, described(caller) + ", not the package manager");
            return;
        }
        controller.identifyPackageManager(
            [reply, packageId, sender, caller, &controller](const Caller::Identity &packageManager) {
                if (!sameProcess(caller, packageManager)) {
                    refuse(reply, packageId, sender, caller, described(caller) + ", not the package manager");
                    return;
                }
                // The controller takes only a well-formed application id, so no id can reach outside its
                // store.
                controller.removeCompletedOperations(packageId);
                (*reply)->returnResults();
                reply->reset();
            });
    });
}

} // namespace Daemon::PKM::Hooks
