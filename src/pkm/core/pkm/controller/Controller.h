#pragma once

#include "foundation/Error.h"
#include "configuration/IConfiguration.h"
#include "controller/HookRunner.h"
#include "controller/IHookInvoker.h"
#include "controller/ILaunchwrightProxy.h"
#include "controller/ITrustedSourcesProxy.h"
#include "controller/Middlewares.h"
#include "controller/Notifier.h"
#include "controller/State.h"
#include "database/IDatabase.h"
#include "database/IDatabasePathResolver.h"
#include "database/IGlimmarkProxy.h"
#include "database/PackageRecord.h"
#include "database/Registry.h"
#include "package/Package.h"
#include "package/Parameters.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace Core::PKM {

/// The engine of package installs, upgrades and removals. It sequences the steps of each
/// operation, the package database, the runtime manager, the home screen, the hooks and the
/// operation state files, and reports every outcome through its signals.
///
/// Operations are meant to run on one thread, the package worker, one at a time. The two kinds of
/// work that start elsewhere (the completion of an upgrade once its application has ended, and the
/// removals of a removed source's packages) are handed to that worker through the task poster, so
/// no two operations ever overlap. Queries may come from any thread; a reader-writer lock guards
/// every call into the database.
class Controller {
public:
    using Task = std::function<void()>;
    /// Runs a task later on the package worker. It must be callable from any thread, and may drop
    /// the task once the worker is gone.
    using TaskPoster = std::function<void(Task)>;

    /// Keeps references to the collaborators, which must outlive the controller, and removes the
    /// temporary directory, so that no extraction of a crashed run is left.
    Controller(const IConfiguration &configuration, const IDatabasePathResolver &resolver,
               ITrustedSourcesProxy &trustedSources, ILaunchwrightProxy &launchwright, IGlimmarkProxy &glimmark,
               IDatabase &database, IHookInvoker &hookInvoker, Notifier notifier, TaskPoster postTask,
               Middlewares middlewares = {});
    Controller(const Controller &) = delete;
    Controller &operator=(const Controller &) = delete;
    ~Controller();

    /// Appends steps that need the controller itself; only before sanitize() and the first operation.
    void addMiddlewares(const Middlewares &middlewares);

    /// Returns once the package is installed; throws Common::Error.
    void install(const std::shared_ptr<Package> &package, const Parameters &parameters);
    /// Returns once the new version is staged; it becomes current when the application is no longer
    /// running, which only the signals upgraded and upgradeFailed tell. Throws Common::Error for a
    /// failed preparation.
    void upgrade(const std::shared_ptr<Package> &package, const Parameters &parameters);
    /// Returns once the package is removed; throws Common::Error.
    void remove(const std::string &id, const Parameters &parameters);

    /// Completes or rolls back every operation that a crash interrupted, before the first request.
    void sanitize();

    bool isPackageInstalled(const std::string &id) const;
    bool checkPackageHasPendingUpgrade(const std::string &id) const;
    /// The staged version's record while an upgrade is pending.
    PackageRecord getPackage(const std::string &id) const;
    std::vector<PackageRecord> getPackageList() const;

    boost::signals2::signal<void(const PackageRecord &)> installed;
    boost::signals2::signal<void(const std::string &, const Common::Error &)> installFailed;
    boost::signals2::signal<void(const PackageRecord &, const PackageRecord &)> upgradePrepared;
    boost::signals2::signal<void(const std::string &, const std::string &, const Common::Error &)> prepareUpgradeFailed;
    boost::signals2::signal<void(const PackageRecord &, const PackageRecord &)> upgraded;
    boost::signals2::signal<void(const PackageRecord &, const PackageRecord &, const Common::Error &)> upgradeFailed;
    boost::signals2::signal<void(const PackageRecord &)> removed;
    boost::signals2::signal<void(const std::string &, const Common::Error &)> removeFailed;

private:
    class UpgradeCompletion;

    // Preparation shared by install and upgrade.
    ExtractedPackage prepare(const std::shared_ptr<Package> &package, const Parameters &parameters);
    ExtractedPackage extractToTemporaryDirectory(const std::shared_ptr<Package> &package);
    static PackageRecord makePackageRecord(const std::shared_ptr<Package> &package, const Parameters &parameters);
    static void addRegistryRecord(const std::shared_ptr<Package> &package, RegistryEvent event,
                                  Registry::FolderSync folderSync = Registry::FolderSync::ByWrite);
    /// The last writes of a completed install or upgrade: its registry record, then everything on
    /// disk. Returns the hooks to tell, read first, since a hook directory that cannot be read fails
    /// the operation, which must then leave no record.
    std::vector<Hook> recordAndFlush(const std::shared_ptr<Package> &package, RegistryEvent event);
    void cleanTemporaryDirectory();
    /// Puts on disk what the operation wrote so far: files, folders, links, records and state
    /// files. Throws Common::Error when the disk reports a failed write.
    void flushToDisk() const;
    /// What a failed operation on a package that is not installed leaves in the database.
    void removeEmptyBaseDirectory(const std::string &id);

    // Step lists.
    void runPostDeploySteps(const PackageRecord &record);
    void runPostUpgradeSteps(const std::shared_ptr<Package> &package);
    void revertPreInstallSteps(const std::string &id);
    void revertPostDeploySteps(const std::string &id);
    void discardStagedVersion(const std::string &id);

    // Install and upgrade.
    void installInternal(const std::shared_ptr<Package> &package, const Parameters &parameters);
    void completeInstall(const std::shared_ptr<Package> &package, const Parameters &parameters);
    void upgradeInternal(const std::shared_ptr<Package> &package, const Parameters &parameters);
    void checkUpgradable(const Package &package);
    void waitPackageTerminationAsync(const std::string &id, std::shared_ptr<UpgradeCompletion> completion);
    void completeUpgrade(const PackageRecord &oldRecord, const PackageRecord &newRecord,
                         const std::shared_ptr<Package> &package, const std::shared_ptr<State> &state,
                         const Parameters &parameters);

    // Removal.
    void removeInternal(const std::string &id, const Parameters &parameters);
    void runWithLaunchPrevented(const std::string &id, const std::function<void()> &action);
    void removeBody(const std::string &id, const Parameters &parameters);
    void recordRemoval(const std::string &id, const PackageRecord &record);
    void removeBoundPackages(const PackageSource &source);

    // Start-up recovery.
    void sanitizePackage(const std::string &id, const std::shared_ptr<State> &state);
    void completeInterruptedInstall(const std::string &id, const std::shared_ptr<State> &state);
    void sanitizeUpgrade(const std::string &id, const std::shared_ptr<State> &state);
    void finishSwitchedUpgrade(const PackageRecord &oldRecord, const PackageRecord &newRecord,
                               const std::shared_ptr<Package> &package);
    void completeInterruptedRemove(const std::string &id, const std::shared_ptr<State> &state);
    void forceRemove(const std::string &id, bool keepUserData);

    const IConfiguration &m_configuration;
    const IDatabasePathResolver &m_resolver;
    ILaunchwrightProxy &m_launchwright;
    IGlimmarkProxy &m_glimmark;
    IDatabase &m_database;
    mutable std::shared_mutex m_mutex;
    HookRunner m_hookRunner;
    Notifier m_notifier;
    TaskPoster m_postTask;
    Middlewares m_middlewares;
    boost::signals2::scoped_connection m_sourceRemovedConnection;
};

} // namespace Core::PKM
