#include "PackageManagerService.h"

#include "AsyncTaskProcessor.h"
#include "OperationEvents.h"
#include "PkmDBusInterface.h"
#include "ProcessInstances.h"
#include "ShutdownSignals.h"

#include "common/Log.h"

#include <memory>
#include <sdbus-c++/sdbus-c++.h>

using Common::Log;
using Common::LogLevel;

namespace Daemon {
namespace {

constexpr const char *BusName = "ru.zyl.PKM";
constexpr const char *PkmObjectPath = "/ru/zyl/PKM";

// Stands for the trusted-sources service until its client is part of the daemon: no source is
// ever reported removed, and no step of this build asks for one.
class NoTrustedSources final : public Core::PKM::ITrustedSourcesProxy {
public:
    void addSource(const Core::PKM::PackageSource &, bool) override { unavailable(); }
    void bindPackageToSource(const std::string &, const std::string &) override { unavailable(); }
    void unbindPackageFromSource(const std::string &) override {}
    bool missingSourceAllowed() override { return false; }
    bool webPwaSourceAllowed() override { return false; }

private:
    [[noreturn]] static void unavailable()
    {
        throw Common::Error(Common::ErrorCode::Internal, "The trusted-sources service is not available");
    }
};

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
    static NoTrustedSources trustedSources;
    auto &resolver = getDatabasePathResolver();
    auto &configuration = getConfiguration();

    Core::PKM::Controller controller(configuration, resolver, trustedSources, launchwright, glimmark, database,
                                     hookInvoker, Core::PKM::Notifier(currentUserSessionBus()), packageTasks->poster());
    PKM::DBusInterface pkm(*connection, PkmObjectPath, *packageTasks, controller,
                           Core::PKM::Notifier(currentUserSessionBus()), configuration.pkmTempDirectory());
    if (extend)
        extend(controller);
    setupPkmController(controller);
    setupPkmDBusInterfaces(pkm);
    // The bus is served only from here on, so no call is answered before the recovery is done.
    sanitize(controller);

    connection->enterEventLoop();
    // No running task may meet a destroyed object.
    packageTasks.reset();
}

} // namespace Daemon
