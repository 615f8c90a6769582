#pragma once

#include "CompletedOperations.h"
#include "Operation.h"
#include "Outbox.h"
#include "PackageRecord.h"
#include "PkmProxy.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace sdbus {
class IProxy;
class MethodCall;
class Signal;
} // namespace sdbus

namespace Common {
class DBusClient;
}

namespace Core {

/// The store's core: queues install, upgrade and remove operations and runs them one at a time
/// against the package manager on a worker thread, keeps the list of installed packages, starts
/// and restarts applications through the runtime manager, and keeps finished operations on disk.
class Controller {
public:
    /// Takes the runtime manager's Intents1 and Control1 proxies. Throws Common::Error when the
    /// package manager's list cannot be read or the runtime manager's signal cannot be subscribed,
    /// and the bus library's error when the package manager's connection cannot be made.
    Controller(std::unique_ptr<sdbus::IProxy> intents, std::unique_ptr<sdbus::IProxy> control,
               std::chrono::microseconds packageOperationTimeout = PkmProxy::DefaultOperationTimeout);
    Controller(const Controller &) = delete;
    Controller &operator=(const Controller &) = delete;
    /// Finishes the running operation, then fails the queued ones (Internal).
    ~Controller();

    /// Queues a copy, reported Queued on this thread first.
    void enqueue(const Operation &operation);
    /// The client's queued, running and upgrade-awaiting operations, in that order.
    std::vector<Operation> activeOperations(const Common::DBusClient &client) const;

    std::vector<PackageRecord> installedPackages() const;
    /// Replaces the installed packages by the package manager's; throws Common::Error.
    void synchronizePackageList(bool lock);
    void addPackageInstalledHandler(PkmProxy::PackageHandler handler);
    void addPackageUpgradedHandler(PkmProxy::PackageHandler handler);
    void addPackageRemovedHandler(PkmProxy::PackageIdHandler handler);

    /// Throws Common::Error Internal when the runtime manager refuses.
    void startApplication(const std::string &applicationId);
    /// Asks the runtime manager to end the application and starts it again once it has ended, or
    /// once its pending upgrade completed. Throws Common::Error.
    void restartApplication(const std::string &applicationId);

    /// Never throws: failures are logged.
    void saveCompletedOperation(const Operation &operation);
    /// Never throws; returns nothing for a client without storage or when HOME is unset.
    CompletedOperations readCompletedOperations(const Common::DBusClient &client);
    /// Deletes the files of an earlier read; the directory goes once nothing else is in it.
    void deleteCompletedOperations(const CompletedOperations &completed);
    /// In every user's home; never throws.
    void removeCompletedOperations(const std::string &applicationId);
    /// Hands `done` the identity of the package manager's process, the one caller of the store's
    /// hooks, without waiting; `done` runs on the outbox's thread, where it may send on the session
    /// connection. What `done` holds of the session connection it releases there.
    void identifyPackageManager(std::function<void(const Caller::Identity &)> done);

private:
    void processQueue();
    void runInstall();
    void runUpgrade();
    void runRemove();
    /// Runs an install or removal of the current operation: the call gets the argument that the
    /// getter reads from it.
    template <typename Getter, typename Call>
    void runPackageOperation(Getter argument, Call call);
    void stopWorker();

    void onPackageInstalled(const PackageRecord &record);
    void onPackageUpgraded(const PackageRecord &record);
    void onPackageRemoved(const std::string &packageId);
    void onApplicationTerminated(sdbus::Signal &signal);
    sdbus::MethodCall startIntent(const std::string &applicationId) const;
    /// Leaves the start to the outbox and returns at once; a refusal is logged.
    void startApplicationFromAnotherThread(const std::string &applicationId);

    PkmProxy m_pkm;
    std::atomic<bool> m_running{false};

    std::list<Operation> m_queue;
    mutable std::shared_mutex m_queueMutex;
    std::condition_variable_any m_queueCondition;

    std::list<Operation> m_pendingUpgrades;
    mutable std::shared_mutex m_pendingUpgradesMutex;

    std::optional<Operation> m_current;
    mutable std::shared_mutex m_currentMutex;

    std::vector<std::string> m_startAfterTermination;
    std::shared_mutex m_startAfterTerminationMutex;

    std::vector<std::string> m_startAfterUpgrade;
    std::shared_mutex m_startAfterUpgradeMutex;

    std::vector<PackageRecord> m_installedPackages;
    // Counts every change of the list, so that a synchronisation can tell that its answer is stale.
    std::size_t m_installedPackagesChanges = 0;
    mutable std::shared_mutex m_installedPackagesMutex;

    std::unique_ptr<sdbus::IProxy> m_intents;
    std::unique_ptr<sdbus::IProxy> m_control;
    // Goes before the proxies: what it still sends uses them.
    Outbox m_outbox;

    std::thread m_worker;
    std::mutex m_completedOperationsMutex;
};

} // namespace Core
