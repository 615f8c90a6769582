/*
 * Answers the calls of the package manager's main D-Bus interface and turns the controller's
 * events into its signals. Install and Remove check the caller and the options on the bus thread,
 * then queue a task that drives the controller and sends the reply later. The queries need no
 * access check and are answered within the handler. Failures that carry a Common::Error usually
 * reach the caller through toSdbusError. Whatever concerns the caller has to be read before a task
 * is queued, as the message is at hand only while its handler runs.
 */
#include "PkmDBusInterface.h"

#include "BusErrors.h"
#include "HandlerReplies.h"
#include "RequestedPackageId.h"

#include "common/CallerLog.h"
#include "foundation/DBusClient.h"
#include "common/Log.h"
#include "common/SdbusCompat.h"
#include "foundation/SystemUsers.h"
#include "package/RpmPackage.h"

#include <algorithm>
#include <caller/SdbusCallers.h>

using Common::Log;
using Common::LogLevel;

namespace Daemon::PKM {
namespace {

constexpr const char *InterfaceName = "ru.zyl.PKM";

[[noreturn]] void fail(Common::ErrorCode code, const std::string &message)
{
    throw Common::Error(Common::make_error_code(code), message);
}

template <typename Send>
void reply(const Send &send)
{
    sendReply(InterfaceName, send);
}

} // namespace

DBusInterface::DBusInterface(sdbus::IConnection &connection, std::string objectPath, AsyncTaskProcessor &tasks,
                             Core::PKM::Controller &controller, Core::PKM::Notifier notifier,
                             std::filesystem::path packageCopyDirectory, std::string storeDaemonExecutable)
    : AdaptorInterfaces(connection, std::move(objectPath))
    , m_tasks(tasks)
    , m_controller(controller)
    , m_notifier(std::move(notifier))
    , m_packageCopyDirectory(std::move(packageCopyDirectory))
    , m_storeDaemonExecutable(std::move(storeDaemonExecutable))
{
    // Done in the body, when all members are set, because a call may use them once the adaptor is
    // registered.
    registerAdaptor();
    subscribeToControllerEvents();
}

DBusInterface::~DBusInterface()
{
    // The subscriptions capture this and emit through the adaptor, so they are given up before it
    // is unregistered.
    m_controllerEvents.clear();
    unregisterLogged(InterfaceName, [this] { unregisterAdaptor(); });
}

// A caller that the front refuses reaches nothing but its answer and, as often as its lines are
// let through, one line and its security event: no notification (its text would be shown to the user).
void DBusInterface::Install(sdbus::Result<> &&result, std::string packagePath, OperationOptions options)
{
    // A result can be moved but not copied, and both the task and the catch blocks need it.
    // Sharing it lets the handler still answer when push throws.
    auto pending = std::make_shared<sdbus::Result<>>(std::move(result));
    try {
        const Core::PKM::Parameters parameters = admitInstall(options);
        // The path and parameters are copied, since the handler returns before the task runs. The
        // captured this obliges the owner to stop the worker before destroying this object.
        m_tasks.push([this, pending, packagePath, parameters] { install(*pending, packagePath, parameters); });
    } catch (const Common::Error &error) {
        refuse(*pending, "Install", packagePath, error, installFailed);
    } catch (const std::exception &e) {
        reply([&] { pending->returnError(Common::Sdbus::toReplyError(e)); });
    }
}

void DBusInterface::refuse(const sdbus::Result<> &result, const char *method, const std::string &subject,
                           const Common::Error &error,
                           boost::signals2::signal<void(const std::string &, const Common::Error &)> &failed)
{
    // The flag tells whether the line was let through. The failed signal depends on it, but the
    // reply below does not: a refused caller gets its answer each time.
    if (Common::logAboutCaller(LogLevel::Error, callerUser(), "%1 (refused %2 of \"%3\")",
                               {error.what(), method, subject}))
        failed(subject, error);
    reply([&] { result.returnError(toSdbusError(error)); });
}

std::optional<uid_t> DBusInterface::callerUser() const
{
    // To be used only while a handler runs on the bus thread; a task on the worker would find no
    // message or that of another call.
    return ::Caller::senderUser(getObject().getCurrentlyProcessedMessage());
}

Core::PKM::Parameters DBusInterface::admitInstall(const OperationOptions &options)
{
    // Access comes before the options, so a caller without rights learns nothing about them and
    // causes no warning about unknown ones. The argument true lets the store daemon in.
    const Caller caller = checkCallerAccess(true);
    const Core::PKM::Parameters parameters = operationParameters("Install", options);
    // The store daemon always asks with the defaults; anything else from its executable is not the
    // store daemon speaking.
    if (caller == Caller::StoreDaemon && !isDefault(parameters))
        fail(Common::ErrorCode::InvalidArguments, "The store daemon may only install with the default options");
    return parameters;
}

void DBusInterface::install(const sdbus::Result<> &result, const std::string &packagePath,
                            const Core::PKM::Parameters &parameters)
{
    // Failures are split by who reports them. Until the package is open the controller knows
    // nothing of the operation, so failInstall notifies, raises installFailed and replies. After
    // that the controller has failure signals of its own, and only the reply is left to send here.
    std::shared_ptr<Core::PKM::Package> package;
    try {
        Core::PKM::RpmPackage::Builder builder(m_packageCopyDirectory);
        builder.setPath(packagePath);
        // The source has to be set before build, which makes the package from what the builder
        // holds.
        if (parameters.overrideSource())
            builder.setSource(*parameters.overrideSource());
        package = builder.build();
    } catch (const Common::Error &error) {
        failInstall(result, packagePath, error, parameters.showNotifications());
        return;
    }
    try {
        // Asked inside the task, not when the call arrives, because tasks queued earlier may
        // change the answer. Of two queued calls for the same new package, the first installs it
        // and the second finds it installed and takes the upgrade path.
        if (m_controller.isPackageInstalled(package->id()))
            m_controller.upgrade(package, parameters);
        else
            m_controller.install(package, parameters);
        reply([&] { result.returnResults(); });
    } catch (const Common::Error &error) {
        reply([&] { result.returnError(toSdbusError(error)); });
    }
}

void DBusInterface::failInstall(const sdbus::Result<> &result, const std::string &packagePath,
                                const Common::Error &error, bool notify)
{
    if (notify)
        m_notifier.notifyInstallFailure(packagePath, error);
    // No package could be opened, so there is no id and the path takes its place.
    installFailed(packagePath, error);
    reply([&] { result.returnError(toSdbusError(error)); });
}

Core::PKM::Parameters DBusInterface::operationParameters(const char *method, const OperationOptions &options)
{
    // The warning comes before parsing, so it is written even if a known option is then refused.
    // Names share one line: "Bar" and "Foo" become "Bar, Foo".
    if (const auto unknown = unknownOptionNames(options); !unknown.empty()) {
        const auto user = callerUser();
        std::string names;
        for (const auto &name : unknown)
            names += (names.empty() ? "" : ", ") + name;
        Common::logAboutCaller(LogLevel::Warning, user, "Ignoring the unknown options of %1 from uid %2: %3",
                               {method, user ? std::to_string(*user) : "unknown", names});
    }
    return parseOperationParameters(options);
}

void DBusInterface::Remove(sdbus::Result<> &&result, std::string packageId, OperationOptions options)
{
    auto pending = std::make_shared<sdbus::Result<>>(std::move(result));
    try {
        // Kept in a try block of its own so that only a refused caller goes through refuse, with
        // its limit on lines. Errors of an admitted caller below raise removeFailed each time. The
        // argument false keeps the store daemon out: it may install but not remove.
        checkCallerAccess(false);
    } catch (const Common::Error &error) {
        refuse(*pending, "Remove", packageId, error, removeFailed);
        return;
    }
    try {
        // A malformed id is answered at once and never takes a place in the queue.
        checkRequestedPackageId(packageId);
        const Core::PKM::Parameters parameters = operationParameters("Remove", options);
        m_tasks.push([this, pending, packageId, parameters] { remove(*pending, packageId, parameters); });
    } catch (const Common::Error &error) {
        removeFailed(packageId, error);
        reply([&] { pending->returnError(toSdbusError(error)); });
    } catch (const std::exception &e) {
        reply([&] { pending->returnError(Common::Sdbus::toReplyError(e)); });
    }
}

void DBusInterface::remove(const sdbus::Result<> &result, const std::string &packageId,
                           const Core::PKM::Parameters &parameters)
{
    try {
        m_controller.remove(packageId, parameters);
        reply([&] { result.returnResults(); });
    } catch (const Common::Error &error) {
        // Reply only, as in install: removal failures have their own signal on the controller.
        reply([&] { result.returnError(toSdbusError(error)); });
    }
}

std::map<std::string, std::string> DBusInterface::GetPackage(const std::string &packageId)
{
    return guarded([&] {
        try {
            checkRequestedPackageId(packageId);
            return m_controller.getPackage(packageId);
        } catch (const Common::Error &error) {
            // Anyone may ask as often as it likes: one line, and only a few a minute.
            Common::logAboutCaller(LogLevel::Error, callerUser(), "Couldn't retrieve information about package: %1 (%2)",
                                   {packageId, error.what()});
            // Leaves guarded unchanged, since that lets the bus library's own errors pass; an
            // exception of another type becomes the generic reply there.
            throw toSdbusError(error);
        }
    });
}

std::vector<std::map<std::string, std::string>> DBusInterface::GetPackageList()
{
    return guarded([&] {
        try {
            return m_controller.getPackageList();
        } catch (const Common::Error &error) {
            Common::logAboutCaller(LogLevel::Error, callerUser(), "Couldn't retrieve package list (%1)", {error.what()});
            throw toSdbusError(error);
        }
    });
}

bool DBusInterface::CheckPackageHasPendingUpgrade(const std::string &packageId)
{
    return guarded([&] {
        try {
            checkRequestedPackageId(packageId);
        } catch (const Common::Error &error) {
            // A malformed id is answered without a log line here, unlike in GetPackage.
            throw toSdbusError(error);
        }
        return m_controller.checkPackageHasPendingUpgrade(packageId);
    });
}

// Tries the grounds for access from the cheapest on: root, the administrator group, then the store
// daemon's executable where the method allows it. It returns which one applied, so that
// admitInstall can hold the store daemon to the default options, and throws UnauthorizedAccess if
// none did.
DBusInterface::Caller DBusInterface::checkCallerAccess(bool storeDaemonAllowed) const
{
    const sdbus::Message *message = getObject().getCurrentlyProcessedMessage();
    if (!message)
        fail(Common::ErrorCode::UnauthorizedAccess, "Couldn't retrieve currently processed message");
    const auto rootUser = Common::rootUser();
    // If the root account cannot be looked up, this test is skipped and the caller has to qualify
    // in another way.
    if (rootUser && message->getCredsUid() == rootUser->id)
        return Caller::Privileged;
    if (const auto administrators = Common::administratorGroup()) {
        const auto groups = message->getCredsSupplementaryGids();
        if (std::find(groups.begin(), groups.end(), administrators->id) != groups.end())
            return Caller::Privileged;
    } else {
        // A missing group does not end the check: the store daemon can still be admitted below.
        Common::logAboutCaller(LogLevel::Error, callerUser(), "Couldn't retrieve authorized group credentials");
    }
    const std::string sender = message->getSender();
    if (storeDaemonAllowed) {
        try {
            const auto client = Common::DBusClient::fromBusName(sender, Common::DBusClient::SystemBus);
            // The whole path must match; privileged callers have returned already, so they are
            // spared this lookup of the sender's process.
            if (client.executablePath() == m_storeDaemonExecutable)
                return Caller::StoreDaemon;
        } catch (const Common::Error &e) {
            // A failed lookup grants nothing: it is logged, and control falls through to the
            // refusal below.
            Common::logAboutCaller(LogLevel::Error, callerUser(), "%1", {e.what()});
        }
    }
    fail(Common::ErrorCode::UnauthorizedAccess, "Unauthorized access attempt from the sender: " + sender);
}

void DBusInterface::subscribeToControllerEvents()
{
    // A signal that cannot be sent is only logged: the operation it reports has happened.
    auto emit = [](const auto &send) {
        try {
            send();
        } catch (const std::exception &e) {
            Log(LogLevel::Warning) << e.what();
        }
    };
    // The slots outlive this method, so they hold copies of emit; a reference to the local would
    // dangle.
    m_controllerEvents.emplace_back(m_controller.installed.connect(
        [this, emit](const Core::PKM::PackageRecord &record) { emit([&] { emitPackageInstalled(record); }); }));
    // The event brings the old record and the new one; the signal announces the new one alone.
    m_controllerEvents.emplace_back(m_controller.upgraded.connect(
        [this, emit](const Core::PKM::PackageRecord &, const Core::PKM::PackageRecord &record) {
            emit([&] { emitPackageUpgraded(record); });
        }));
    m_controllerEvents.emplace_back(m_controller.removed.connect([this, emit](const Core::PKM::PackageRecord &record) {
        // The signal carries just the id, which is empty if the record has none.
        emit([&] { emitPackageRemoved(Core::PKM::recordValue(record, "general.id").value_or("")); });
    }));
}

} // namespace Daemon::PKM
