#include "PackageManagerService.h"

#include "AsyncTaskProcessor.h"
#include "OperationEvents.h"
#include "PackageSteps.h"
#include "PkmDBusInterface.h"
#include "ProcessInstances.h"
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

void setupPkmDBusInterfaces(PKM::DBusInterface &pkm)
{
    pkm.installFailed.connect(&logInstallFailure);
    pkm.removeFailed.connect(&logRemoveFailure);
}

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
    auto packageTasks = std::make_unique<AsyncTaskProcessor>();

    auto &hookInvoker = getHookInvoker();
    auto &database = getDatabase();
    auto &glimmark = getGlimmarkProxy();
    auto &launchwright = getLaunchwrightProxy();
    auto &trustedSources = getTrustedSourcesProxy();
    auto &resolver = getDatabasePathResolver();
    auto &configuration = getConfiguration();

    TrustedSources::DBusInterface trustedSourcesObject(*connection, TrustedSourcesObjectPath);
    Core::PKM::InProcessTrustedSourcesProxy trustedSourcesInProcess(trustedSourcesObject.controller());
    TrustedSourcesRoute stepsTrustedSources(trustedSourcesInProcess, trustedSources);
    Core::PKM::ImaKeyring imaKeyring;

    Core::PKM::Controller controller(configuration, resolver, trustedSources, launchwright, glimmark, database,
                                     hookInvoker, Core::PKM::Notifier(currentUserSessionBus()), packageTasks->poster());
    controller.addMiddlewares(
        packageSteps({controller, stepsTrustedSources, getDeveloperModeProxy(), imaKeyring, resolver}));
    PKM::DBusInterface pkm(*connection, PkmObjectPath, *packageTasks, controller,
                           Core::PKM::Notifier(currentUserSessionBus()), configuration.pkmTempDirectory());
    if (extend)
        extend(controller);
    setupPkmController(controller);
    setupPkmDBusInterfaces(pkm);
    // The bus is served only from here on, so no call is answered before the recovery is done.
    sanitize(controller);
    stepsTrustedSources.serve();

    connection->enterEventLoop();
    // No running task may meet a destroyed object.
    packageTasks.reset();
}

} // namespace Daemon
