/*
 * Serves the store's D-Bus interface on top of the controller. A request first has its sender
 * identified and, where it changes something, admitted; it then becomes an operation that is
 * queued, or a direct call to the controller. Status changes and package events come back through
 * handlers held by the controller, which reach this object through a shared route and are sent as
 * signals, for the most part through the outbox. Detailed errors go to the log, while the client
 * gets a general message.
 */
#include "MarketDBusInterface.h"

#include "Controller.h"
#include "MarketError.h"

#include "common/CallerLog.h"
#include "foundation/DBusClient.h"
#include "common/DisplayText.h"
#include "foundation/Error.h"
#include "common/Log.h"
#include "foundation/Rpm.h"
#include "foundation/RpmReader.h"

#include <algorithm>
#include <caller/SdbusCallers.h>

namespace Daemon::Market {
namespace {

constexpr const char *InterfaceName = "ru.zyl.Market";
constexpr const char *AccessDenied = "org.freedesktop.DBus.Error.AccessDenied";

using Common::displayText;
using Common::Log;
using Common::LogLevel;
using Common::logAboutCaller;

} // namespace

// Shared by this object and the handlers it gives to the controller, so it lives as long as the
// last of them. The mutex is held while a handler uses the owner, which makes the destructor wait
// for a handler in progress.
struct DBusInterface::StatusRoute {
    explicit StatusRoute(DBusInterface &store)
        : controller(store.m_controller)
        , owner(&store)
    {
    }

    // Reached without the owner, so a finished operation can be saved after the store object is
    // gone. The controller must therefore outlive the use of its handlers.
    Core::Controller &controller;
    std::mutex mutex;
    // Cleared when the store object goes; the controller may still report operations after that.
    DBusInterface *owner;
};

DBusInterface::DBusInterface(sdbus::IConnection &connection, sdbus::ObjectPath path, Core::Controller &controller)
    : AdaptorInterfaces(connection, std::move(path))
    , m_controller(controller)
    , m_nameWatcher(connection)
    , m_route(std::make_shared<StatusRoute>(*this))
{
    registerAdaptor();
    // The handlers outlive this object in the controller's proxy, so they reach it through the route.
    const auto route = m_route;
    m_controller.addPackageInstalledHandler([route](const PackageRecord &record) {
        std::lock_guard lock(route->mutex);
        if (route->owner)
            route->owner->emitPackageInstalled(record);
    });
    m_controller.addPackageUpgradedHandler([route](const PackageRecord &record) {
        std::lock_guard lock(route->mutex);
        if (route->owner)
            route->owner->emitPackageUpgraded(record);
    });
    m_controller.addPackageRemovedHandler([route](const std::string &packageId) {
        std::lock_guard lock(route->mutex);
        if (route->owner)
            route->owner->emitPackageRemoved(packageId);
    });
}

DBusInterface::~DBusInterface()
{
    {
        // Once this lock has been held and released, no handler can be inside this object or enter
        // it again. Without that step a late report would use a destroyed object.
        std::lock_guard lock(m_route->mutex);
        m_route->owner = nullptr;
    }
    // Posted tasks capture this object, so the outbox is closed while the object is still whole,
    // and after the route is cut so that no handler can post more.
    m_outbox.close();
    try {
        unregisterAdaptor();
    } catch (const sdbus::Error &error) {
        Log(LogLevel::Warning) << error.getMessage();
        Log(LogLevel::Warning) << "Couldn't unregister adaptor for the " << InterfaceName << " dbus interface";
    }
}

Common::DBusClient DBusInterface::identifyCaller()
{
    try {
        // The message is known only while a method handler runs, so this must be called from
        // within one.
        const sdbus::Message *message = getObject().getCurrentlyProcessedMessage();
        if (message == nullptr || !message->isValid())
            throw Common::Error(Common::make_error_code(Common::ErrorCode::Internal),
                                "Couldn't retrieve currently processed message");
        return Common::DBusClient::fromBusName(message->getSender(), Common::DBusClient::SessionBus);
    } catch (const Common::Error &error) {
        logAboutCaller(LogLevel::Error, callerUser(), "%1", {error.what()});
        throw makeError("Couldn't determinate operation initiator");
    }
}

std::optional<uid_t> DBusInterface::callerUser() const
{
    return Caller::senderUser(getObject().getCurrentlyProcessedMessage());
}

Common::DBusClient DBusInterface::watched(Common::DBusClient initiator)
{
    // The status signals follow the initiator's connection name while it has an owner.
    m_nameWatcher.watch(initiator.connectionName());
    return initiator;
}

// The front end may act on any package. With `itself` set, an application may also act on its own:
// "ru.example.viewer" can restart "ru.example.viewer" but not another application. Returns the
// identified caller, so that the request does not have to look it up twice.
Common::DBusClient DBusInterface::admitCaller(const char *method, const std::string &packageId, bool itself)
{
    // The package manager and the runtime manager act on the store's word: a caller the store
    // cannot name as its front end must not borrow that trust.
    auto caller = identifyCaller();
    const std::string &applicationId = caller.applicationId();
    if (applicationId == FrontEndApplicationId || (itself && applicationId == packageId))
        return caller;
    logAboutCaller(LogLevel::Warning, callerUser(), "Refusing %1 of %2 from %3 (%4)",
                   {method, packageId, applicationId, caller.busName()});
    throw sdbus::Error(AccessDenied, std::string("Client not allowed to call ") + method);
}

std::vector<DBusPackage> DBusInterface::packages()
{
    try {
        return toDBusPackageList(m_controller.installedPackages());
    } catch (const Common::Error &error) {
        logAboutCaller(LogLevel::Error, callerUser(), "Couldn't retrieve list of installed packages: %1",
                       {Common::alreadyShown(error.what())});
        // The cause stays in the log; the client sees this general text.
        throw makeError("Failed to retrieve list of installed packages");
    }
}

// Throws when the package is not listed and also when the list cannot be read, so a caller that
// needs to tell the two apart cannot do it from this method.
void DBusInterface::checkPackageExists(const std::string &packageId)
{
    const auto listed = packages();
    const bool found = std::any_of(listed.begin(), listed.end(),
                                   [&](const DBusPackage &package) { return package.get<0>() == packageId; });
    if (!found)
        throw makeError("The package does not exist");
}

std::string DBusInterface::architecture()
{
    try {
        return Common::Rpm::platformArchitecture();
    } catch (const Common::Error &error) {
        logAboutCaller(LogLevel::Error, callerUser(), "%1", {Common::alreadyShown(error.what())});
        throw makeError("Failed to retrieve the platform architecture");
    }
}

std::string DBusInterface::osVersion()
{
    try {
        return Common::Rpm::osVersion();
    } catch (const Common::Error &error) {
        logAboutCaller(LogLevel::Error, callerUser(), "%1", {Common::alreadyShown(error.what())});
        throw makeError("Failed to retrieve the operating system version");
    }
}

// The initiator and the callback are set before the controller gets the operation, because the
// Queued status is reported during that very call. Set later, the first status signal would have
// no destination or would not be sent.
DBusOperation DBusInterface::enqueue(Core::Operation operation, const Common::DBusClient &initiator)
{
    operation.setInitiator(initiator);
    // Captures the route and not this object, since the operation may finish after the object is
    // gone.
    operation.setCallback([route = m_route](const Core::Operation &changed) {
        // Stored whether or not the store object can still signal it, so nothing finished is lost.
        if (changed.status() == Core::Operation::Done || changed.status() == Core::Operation::Failed)
            route->controller.saveCompletedOperation(changed);
        // Taken after the save, so that writing the record does not hold up other handlers or the
        // destructor.
        std::lock_guard lock(route->mutex);
        if (route->owner)
            route->owner->onOperationStatusChanged(changed);
    });
    m_controller.enqueue(operation);
    return toDBusOperation(operation);
}

DBusOperation DBusInterface::Install(const std::string &packagePath)
{
    // There is no package id yet, so the path takes its place in the log line of a refusal. With
    // `itself` false it has no part in the decision.
    const auto initiator = watched(admitCaller("Install", packagePath, false));
    std::string packageId;
    try {
        // The name travels in status signals and stored records; the package manager takes no id
        // that escaping changes.
        packageId = displayText(Common::Rpm::Reader::fromFile(packagePath).stringTag(RPMTAG_NAME));
    } catch (const Common::Error &error) {
        logAboutCaller(LogLevel::Error, callerUser(), "%1", {Common::alreadyShown(error.what())});
        throw makeError("Failed to retrieve id from the rpm package");
    }
    Core::Operation operation;
    // Install is the default and becomes Upgrade only if the lookup succeeds. Every failure of the
    // lookup is swallowed, so an unreadable package list does not block the request.
    operation.setType(Core::Operation::Install);
    try {
        checkPackageExists(packageId);
        operation.setType(Core::Operation::Upgrade);
    } catch (...) {
        // Not listed, or no list: an install.
    }
    operation.setPackageId(packageId);
    operation.setPackagePath(packagePath);
    return enqueue(std::move(operation), initiator);
}

DBusOperation DBusInterface::Remove(const std::string &packageID)
{
    const auto initiator = watched(admitCaller("Remove", packageID, false));
    // Unlike Install, a failed lookup ends the request here: an unlisted package or an unreadable
    // list gives the client an error and nothing is queued.
    checkPackageExists(packageID);
    Core::Operation operation;
    operation.setType(Core::Operation::Remove);
    operation.setPackageId(packageID);
    return enqueue(std::move(operation), initiator);
}

std::map<std::string, sdbus::Variant> DBusInterface::GetAllProperties()
{
    // Open to every caller that can be identified, without the front end check. The initiator is
    // passed on to select the operations, and its connection name is watched from here on.
    const auto initiator = watched(identifyCaller());
    std::map<std::string, sdbus::Variant> properties;
    properties["Operations"] = sdbus::Variant(toDBusOperationList(m_controller.activeOperations(initiator)));
    // Kept in a variable so that the deletion below covers exactly what was read. An operation
    // that finishes in between is left for a later call.
    const auto completed = m_controller.readCompletedOperations(initiator);
    properties["CompletedOperations"] = sdbus::Variant(toDBusOperationList(completed.operations));
    properties["Architecture"] = sdbus::Variant(architecture());
    properties["TalvorVersion"] = sdbus::Variant(osVersion());
    properties["Packages"] = sdbus::Variant(packages());
    // Only a call that gets this far hands them over; a failed one leaves them for the next.
    m_controller.deleteCompletedOperations(completed);
    return properties;
}

void DBusInterface::Start(const std::string &packageID)
{
    admitCaller("Start", packageID, false);
    try {
        m_controller.startApplication(packageID);
    } catch (const Common::Error &error) {
        logAboutCaller(LogLevel::Error, callerUser(), "%1", {Common::alreadyShown(error.what())});
        throw makeError("Failed to start application");
    }
}

void DBusInterface::Restart(const std::string &packageID)
{
    // The one method that lets an application act on itself, so it can ask for its own restart.
    admitCaller("Restart", packageID, true);
    try {
        m_controller.restartApplication(packageID);
    } catch (const Common::Error &error) {
        logAboutCaller(LogLevel::Error, callerUser(), "%1", {Common::alreadyShown(error.what())});
        throw makeError("Failed to restart application");
    }
}

void DBusInterface::onOperationStatusChanged(const Core::Operation &operation)
{
    const auto &initiator = operation.initiator();
    // A watched connection name reaches whoever owns it now, even after the client has
    // reconnected. Otherwise the signal goes to the bus name that made the request. The lookup
    // asks nothing of the bus, which matters because the route's lock is held here.
    const std::string destination =
        m_nameWatcher.isWatched(initiator.connectionName()) ? initiator.connectionName() : initiator.busName();
    const DBusOperation changed = toDBusOperation(operation);
    // Destination and operation are captured by value: the task may run after this method has
    // returned and the reference has ended. Errors are caught inside it, because by then no caller
    // is left to handle them.
    auto send = [this, destination, changed] {
        try {
            auto signal = getObject().createSignal(InterfaceName, "OperationStatusChanged");
            signal << changed;
            signal.setDestination(destination);
            getObject().emitSignal(signal);
        } catch (const sdbus::Error &error) {
            Log(LogLevel::Warning) << "Couldn't send OperationStatusChanged signal";
            Log(LogLevel::Warning) << error.getMessage();
        }
    };
    // A queued operation is reported by the method call that queues it, on the connection's own
    // thread and outside the controller's locks, so that the client has it before the reply.
    if (operation.status() == Core::Operation::Queued)
        send();
    else
        m_outbox.post(std::move(send));
}

void DBusInterface::emitPackageInstalled(const PackageRecord &record)
{
    try {
        // The record is converted here, while the reference is valid, and the task carries the
        // result. The outer try therefore covers the conversion and the posting, the inner one the
        // later emission.
        m_outbox.post([this, package = toDBusPackage(record)] {
            try {
                Market_adaptor::emitPackageInstalled(package);
            } catch (const sdbus::Error &) {
                Log(LogLevel::Error) << "Couldn't emit package installed signal";
            }
        });
    } catch (const Common::Error &error) {
        Log(LogLevel::Error) << error.what();
    }
}

void DBusInterface::emitPackageUpgraded(const PackageRecord &record)
{
    try {
        m_outbox.post([this, package = toDBusPackage(record)] {
            try {
                Market_adaptor::emitPackageUpgraded(package);
            } catch (const sdbus::Error &) {
                Log(LogLevel::Error) << "Couldn't emit package upgraded signal";
            }
        });
    } catch (const Common::Error &error) {
        Log(LogLevel::Error) << error.what();
    }
}

void DBusInterface::emitPackageRemoved(const std::string &packageId)
{
    m_outbox.post([this, packageId] {
        try {
            // The qualified name picks the generated emitter. A plain call would find this method
            // again and post another task each time instead of sending the signal.
            Market_adaptor::emitPackageRemoved(packageId);
        } catch (const sdbus::Error &) {
            Log(LogLevel::Error) << "Couldn't emit package removed signal";
        }
    });
}

} // namespace Daemon::Market
