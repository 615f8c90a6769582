#include "PackageManagerService.h"

#include "AsyncTaskProcessor.h"
#include "BookmarksDBusInterface.h"
#include "HeapTrimmer.h"
#include "OperationEvents.h"
#include "PackageSteps.h"
#include "PkmDBusInterface.h"
#include "ProcessInstances.h"
#include "PwaDBusInterface.h"
#include "ShutdownSignals.h"
#include "TrustedSourcesDBusInterface.h"
#include "TrustedSourcesRoute.h"

#include "common/Log.h"
#include "controller/ImaKeyring.h"
#include "controller/InProcessTrustedSourcesProxy.h"

#include <memory>
#include <sdbus-c++/sdbus-c++.h>

using Common::Log;
using Common::LogLevel;

namespace Daemon {
namespace {

constexpr const char *BusName = "ru.zyl.PKM";
constexpr const char *PkmObjectPath = "/ru/zyl/PKM";
constexpr const char *TrustedSourcesObjectPath = "/ru/zyl/PKM/TrustedSources";

void setupPkmController(Core::PKM::Controller &controller)
{
    controller.installed.connect(&logInstalled);
    controller.installFailed.connect(&logInstallFailure);
    controller.upgradePrepared.connect(&logUpgradePrepared);
    controller.prepareUpgradeFailed.connect(&logPrepareUpgradeFailure);
    controller.upgraded.connect(&logUpgraded);
    controller.upgradeFailed.connect(&logUpgradeFailure);
    controller.removed.connect(&logRemoved);
    controller.removeFailed.connect(&logRemoveFailure);
}

void setupPkmDBusInterfaces(PKM::DBusInterface &pkm, PKM::PWA::DBusInterface &pwa)
{
    pkm.installFailed.connect(&logInstallFailure);
    pkm.removeFailed.connect(&logRemoveFailure);
    pwa.installFailed.connect(&logInstallFailure);
    pwa.prepareUpgradeFailed.connect(&logPrepareUpgradeFailure);
}

// Stops the package worker when it goes out of scope. Declared after every object that a task
// may use, so that it runs first at teardown, also when start-up or the loop fails: a running task
// finishes and no queued one meets a destroyed object.
class PackageWorkerStop {
public:
    explicit PackageWorkerStop(std::unique_ptr<AsyncTaskProcessor> &tasks)
        : m_tasks(tasks)
    {
    }
    PackageWorkerStop(const PackageWorkerStop &) = delete;
    PackageWorkerStop &operator=(const PackageWorkerStop &) = delete;
    ~PackageWorkerStop() { m_tasks.reset(); }

private:
    std::unique_ptr<AsyncTaskProcessor> &m_tasks;
};

// A failed recovery leaves the daemon serving: the packages it could not recover are marked for
// the next start.
void sanitize(Core::PKM::Controller &controller)
{
    try {
        controller.sanitize();
    } catch (const std::exception &e) {
        Log(LogLevel::Error) << "Can not sanitize PKM database.";
        Log(LogLevel::Error) << e.what();
    } catch (...) {
        Log(LogLevel::Error) << "Can not sanitize PKM database: unknown error.";
    }
}

} // namespace

void servePackageManager(const ControllerExtension &extend)
{
    const auto connection = sdbus::createSystemBusConnection(BusName);
    const ShutdownSignals signals([&connection] { connection->leaveEventLoop(); });
    // Every call counts, to whichever object and whether it is refused or served: after a burst, the
    // heap its arguments left goes back.
    HeapTrimmer heapTrimmer;
    const sdbus::Slot calls =
        connection->addMatch("type='method_call'", [&heapTrimmer](sdbus::Message &) { heapTrimmer.callArrived(); });
    auto packageTasks = std::make_unique<AsyncTaskProcessor>();

    auto &hookInvoker = getHookInvoker();
    auto &database = getDatabase();
    auto &glimmark = getGlimmarkProxy();
    auto &launchwright = getLaunchwrightProxy();
    auto &trustedSources = getTrustedSourcesProxy();
    auto &resolver = getDatabasePathResolver();
    auto &configuration = getConfiguration();

    Core::PKM::Controller controller(configuration, resolver, trustedSources, launchwright, glimmark, database,
                                     hookInvoker, Core::PKM::Notifier(currentUserSessionBus()), packageTasks->poster());
    PKM::DBusInterface pkm(*connection, PkmObjectPath, *packageTasks, controller,
                           Core::PKM::Notifier(currentUserSessionBus()), configuration.pkmTempDirectory());
    PKM::PWA::DBusInterface pwa(*connection, PkmObjectPath, *packageTasks, controller,
                                Core::PKM::Notifier(currentUserSessionBus()));
    const PKM::Bookmarks::DBusInterface bookmarks(*connection, PkmObjectPath);
    TrustedSources::DBusInterface trustedSourcesObject(*connection, TrustedSourcesObjectPath);
    trustedSourcesObject.setOwnClient(trustedSources.uniqueName());
    Core::PKM::InProcessTrustedSourcesProxy trustedSourcesInProcess(trustedSourcesObject.controller());
    TrustedSourcesRoute stepsTrustedSources(trustedSourcesInProcess, trustedSources);
    Core::PKM::ImaKeyring imaKeyring;
    controller.addMiddlewares(
        packageSteps({controller, stepsTrustedSources, getDeveloperModeProxy(), imaKeyring, resolver}));
    const PackageWorkerStop stopPackageWorkerFirst(packageTasks);
    if (extend)
        extend(controller);
    setupPkmController(controller);
    setupPkmDBusInterfaces(pkm, pwa);
    // The bus is served only from here on, so no call is answered before the recovery is done.
    sanitize(controller);
    stepsTrustedSources.serve();

    connection->enterEventLoop();
}

} // namespace Daemon
