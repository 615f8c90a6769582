// Install and upgrade of Controller.

#include "controller/Controller.h"

#include "common/Log.h"
#include "controller/RollbackList.h"
#include "database/PackageNames.h"
#include "database/UpdatingAnimationGuard.h"

#include <mutex>

using Common::Log;
using Common::LogLevel;

namespace Core::PKM {
namespace {

// Checked before any path is built from them.
void checkNames(const Package &package)
{
    checkPackageId(package.id());
    checkPackageVersion(package.version());
}

} // namespace

/// The deferred end of an upgrade: switches the database to the staged version once the
/// application has ended. It holds the upgrade state, and so the ".upgrade" file, until it has
/// run; one that is dropped unrun (the daemon stops first) leaves the file for the next start.
class Controller::UpgradeCompletion {
public:
    UpgradeCompletion(Controller &controller, PackageRecord oldRecord, PackageRecord newRecord,
                      std::shared_ptr<Package> package, std::shared_ptr<State> state, Parameters parameters)
        : m_controller(controller)
        , m_oldRecord(std::move(oldRecord))
        , m_newRecord(std::move(newRecord))
        , m_package(std::move(package))
        , m_state(std::move(state))
        , m_parameters(std::move(parameters))
    {
    }
    UpgradeCompletion(const UpgradeCompletion &) = delete;
    UpgradeCompletion &operator=(const UpgradeCompletion &) = delete;

    ~UpgradeCompletion()
    {
        if (m_state)
            m_state->keepFileOnRelease();
    }

    /// Releases the state on the calling thread, so that the file is gone before the next
    /// operation of the package starts. The package, and with it its private copy, goes too:
    /// whoever still holds the completion afterwards (the bus library now and then keeps the
    /// callbacks of a call whose answer came quickly) holds nothing of the package.
    void operator()()
    {
        const std::shared_ptr<State> state = std::move(m_state);
        const std::shared_ptr<Package> package = std::move(m_package);
        m_controller.completeUpgrade(m_oldRecord, m_newRecord, package, state, m_parameters);
    }

private:
    Controller &m_controller;
    PackageRecord m_oldRecord;
    PackageRecord m_newRecord;
    std::shared_ptr<Package> m_package;
    std::shared_ptr<State> m_state;
    Parameters m_parameters;
};

void Controller::install(const std::shared_ptr<Package> &package, const Parameters &parameters)
{
    try {
        installInternal(package, parameters);
    } catch (const Common::Error &error) {
        removeEmptyBaseDirectory(package->id());
        if (parameters.showNotifications())
            m_notifier.notifyInstallFailure(package->id(), error);
        installFailed(package->id(), error);
        throw;
    }
}

void Controller::installInternal(const std::shared_ptr<Package> &package, const Parameters &parameters)
{
    checkNames(*package);
    const std::string &id = package->id();
    // The rollback below reverts every step for the id, which would take the trust, keys and
    // resources of an installed package with it.
    if (isPackageInstalled(id))
        throwError(Common::ErrorCode::Internal, "Package " + id + " already installed");

    const std::shared_ptr<State> state = createInstallState(m_resolver.packageBaseDirectory(id));
    const UpdatingAnimationGuard animation(id, m_glimmark);
    RollbackList rollback;
    rollback.append([this, id] { revertPreInstallSteps(id); });
    rollback.append([this, id] { revertPostDeploySteps(id); });
    rollback.append([this] { cleanTemporaryDirectory(); });

    const ExtractedPackage extracted = prepare(package, parameters);
    state->advance();
    {
        std::unique_lock lock(m_mutex);
        m_database.addPackage(extracted, makePackageRecord(package, parameters));
    }
    // The next start completes an install whose state says "stored": after a power cut too.
    flushToDisk();
    state->advance();
    completeInstall(package, parameters);
    rollback.commit();
}

void Controller::completeInstall(const std::shared_ptr<Package> &package, const Parameters &parameters)
{
    const std::string &id = package->id();
    try {
        const PackageRecord record = getPackage(id);
        runPostDeploySteps(record);
        // Nobody hears of the package before it is on disk.
        const std::vector<Hook> hooks = recordAndFlush(package, RegistryEvent::Install);
        m_hookRunner.run(hooks, EventType::Install, record);
        if (parameters.showNotifications())
            m_notifier.notifyInstallSuccess(id);
        installed(record);
    } catch (const Common::Error &e) {
        Log(LogLevel::Error) << "Can not complete install: " << id;
        Log(LogLevel::Error) << e.what();
        throw;
    }
}

void Controller::upgrade(const std::shared_ptr<Package> &package, const Parameters &parameters)
{
    try {
        upgradeInternal(package, parameters);
    } catch (const Common::Error &error) {
        removeEmptyBaseDirectory(package->id());
        if (parameters.showNotifications())
            m_notifier.notifyPrepareUpgradeFailure(package->id(), error);
        prepareUpgradeFailed(package->id(), package->version(), error);
        throw;
    }
}

void Controller::upgradeInternal(const std::shared_ptr<Package> &package, const Parameters &parameters)
{
    checkNames(*package);
    const std::string &id = package->id();
    // A second upgrade would overwrite the state file of the waiting one and replace its staged
    // version under its completion.
    if (checkPackageHasPendingUpgrade(id))
        throwError(Common::ErrorCode::InvalidArguments, "An upgrade of the package is already pending: " + id);
    const std::shared_ptr<State> state = createUpgradeState(m_resolver.packageBaseDirectory(id));
    const UpdatingAnimationGuard animation(id, m_glimmark);
    // Nothing is deployed before the switch, so a failed preparation leaves the installed version
    // untouched.
    RollbackList rollback;
    rollback.append([this] { cleanTemporaryDirectory(); });

    checkUpgradable(*package);
    const ExtractedPackage extracted = prepare(package, parameters);
    const PackageRecord record = makePackageRecord(package, parameters);
    state->advance();
    rollback.append([this, id] { discardStagedVersion(id); });

    PackageRecord oldRecord;
    PackageRecord newRecord;
    try {
        std::unique_lock lock(m_mutex);
        oldRecord = m_database.getPackage(id);
        m_database.addPackageVersion(extracted, record);
        newRecord = m_database.getPackage(id);
        // The next start completes an upgrade whose state says "staged": after a power cut too.
        flushToDisk();
    } catch (const Common::Error &e) {
        Log(LogLevel::Error) << "Can not prepare upgrade: " << id;
        Log(LogLevel::Error) << e.what();
        throw;
    }
    if (parameters.showNotifications())
        m_notifier.notifyPrepareUpgradeSuccess(id);
    upgradePrepared(oldRecord, newRecord);
    state->advance();

    waitPackageTerminationAsync(id, std::make_shared<UpgradeCompletion>(
                                        *this, std::move(oldRecord), std::move(newRecord), package, state, parameters));
    rollback.commit();
}

void Controller::checkUpgradable(const Package &package)
{
    const std::string &id = package.id();
    std::shared_lock lock(m_mutex);
    if (!m_database.isPackageInstalled(id))
        throwError(Common::ErrorCode::PackageNotExist, "Attempt to upgrade non-existent package: " + id);
    if (m_database.hasPackageVersion(id, package.version()))
        throwError(Common::ErrorCode::SamePackageIsInstalled, "Package with the same version is already installed: " + id);
    if (!m_database.isNewerVersion(id, package.version()))
        throwError(Common::ErrorCode::DowngradeAttempt, "Attempt to downgrade package: " + id);
}

void Controller::waitPackageTerminationAsync(const std::string &id, std::shared_ptr<UpgradeCompletion> completion)
{
    m_launchwright.preventLaunch(id);
    // Runs on the package worker, whichever thread the runtime manager's answer arrives on.
    auto finish = [this, id, completion] {
        try {
            (*completion)();
        } catch (const std::exception &e) {
            Log(LogLevel::Error) << "An exception was thrown in the application termination callback";
            Log(LogLevel::Error) << e.what();
        } catch (...) {
            Log(LogLevel::Error) << "An unknown exception was thrown in the application termination callback";
        }
        m_launchwright.allowLaunch(id);
    };
    const TaskPoster post = m_postTask;
    m_launchwright.waitForNotRunningAsync(
        id, [post, finish] { post(finish); },
        [post, finish](const Common::Error &error) {
            Log(LogLevel::Warning) << error.what();
            Log(LogLevel::Warning) << "Force an action to be performed when the application terminates";
            post(finish);
        });
}

void Controller::completeUpgrade(const PackageRecord &oldRecord, const PackageRecord &newRecord,
                                 const std::shared_ptr<Package> &package, const std::shared_ptr<State> &state,
                                 const Parameters &parameters)
{
    const std::string &id = package->id();
    try {
        RollbackList rollback;
        rollback.append([this, id] { revertPostDeploySteps(id); });
        rollback.append([this] { cleanTemporaryDirectory(); });
        {
            std::unique_lock lock(m_mutex);
            m_database.completePackageUpgrade(id);
        }
        state->advance();
        runPostDeploySteps(newRecord);
        runPostUpgradeSteps(package);
        const std::vector<Hook> hooks = recordAndFlush(package, RegistryEvent::Upgrade);
        if (parameters.showNotifications())
            m_notifier.notifyUpgradeSuccess(id);
        m_hookRunner.run(hooks, EventType::Upgrade, newRecord);
        upgraded(oldRecord, newRecord);
        rollback.commit();
    } catch (const Common::Error &error) {
        if (parameters.showNotifications())
            m_notifier.notifyUpgradeFailure(id, error);
        upgradeFailed(oldRecord, newRecord, error);
        Log(LogLevel::Error) << "Can not complete upgrade: " << id;
        Log(LogLevel::Error) << error.what();
        throw;
    }
}

} // namespace Core::PKM
