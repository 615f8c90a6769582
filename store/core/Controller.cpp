/*
 * Runs package operations one at a time on a worker thread and keeps a list of installed packages
 * in step with the package manager's signals. An operation moves from the queue to the current
 * slot; an upgrade then waits among the pending ones until the package manager reports it. The
 * class also restarts applications, once they have ended or been upgraded, and keeps finished
 * operations on disk until their initiator has read them. Worker, signal handlers and callers run
 * on different threads, so each collection has its own mutex.
 */
#include "Controller.h"

#include "OperationRecord.h"

#include "foundation/DBusClient.h"
#include "common/DisplayText.h"
#include "foundation/Error.h"
#include "foundation/Fs.h"
#include "common/Log.h"

#include <algorithm>
#include <caller/Identity.h>
#include <exception>
#include <fstream>
#include <iomanip>
#include <sdbus-c++/sdbus-c++.h>

namespace Core {
namespace {

constexpr const char *ControlInterface = "ru.zyl.Launchwright.Control1";
constexpr const char *IntentsInterface = "ru.zyl.Launchwright.Intents1";
constexpr const char *PackageIdKey = "general.id";

using Common::displayText;
using Common::Log;
using Common::LogLevel;

Common::Error internalError(const std::string &message)
{
    return Common::Error(Common::make_error_code(Common::ErrorCode::Internal), message);
}

bool recordHasId(const PackageRecord &record, const std::string &packageId)
{
    const auto id = record.find(PackageIdKey);
    if (id == record.end()) {
        // A record without an id matches nothing, and is logged again on each search that passes
        // it.
        Log(LogLevel::Warning) << "Couldn't retrieve package id from existing package";
        return false;
    }
    return id->second == packageId;
}

// The first of the list's entries equal to the value, removed; false when there is none.
bool takeFirst(std::vector<std::string> &list, std::shared_mutex &mutex, const std::string &value)
{
    std::unique_lock lock(mutex);
    const auto found = std::find(list.begin(), list.end(), value);
    if (found == list.end())
        return false;
    // Only one entry goes, so an application listed twice is served by two events: taking "a" from
    // a, b, a leaves b, a.
    list.erase(found);
    return true;
}

} // namespace

Controller::Controller(std::unique_ptr<sdbus::IProxy> intents, std::unique_ptr<sdbus::IProxy> control,
                       std::chrono::microseconds packageOperationTimeout)
    : m_pkm(packageOperationTimeout)
{
    // Set before the thread starts, because processQueue returns as soon as it finds the flag
    // false.
    m_running = true;
    m_worker = std::thread(&Controller::processQueue, this);
    try {
        // The handlers are added before the list is first read, so a package that changes during
        // the read raises the change count and the list is read again.
        m_pkm.addPackageInstalledHandler([this](const PackageRecord &record) { onPackageInstalled(record); });
        m_pkm.addPackageUpgradedHandler([this](const PackageRecord &record) { onPackageUpgraded(record); });
        m_pkm.addPackageRemovedHandler([this](const std::string &packageId) { onPackageRemoved(packageId); });
        synchronizePackageList(true);
        // In place before the Terminated handler is registered, since that handler starts
        // applications through it.
        m_intents = std::move(intents);
        m_control = std::move(control);
        try {
            m_control->registerSignalHandler(ControlInterface, "Terminated",
                                             [this](sdbus::Signal &signal) { onApplicationTerminated(signal); });
            m_control->finishRegistration();
        } catch (const sdbus::Error &error) {
            Log(LogLevel::Error) << error.getMessage();
            throw internalError("Couldn't subscribe to runtime manager signal");
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, and destroying a thread that is
        // still joinable ends the process. So signals and worker are stopped here before the
        // exception goes on.
        m_pkm.stopSignalDelivery();
        stopWorker();
        throw;
    }
}

Controller::~Controller()
{
    // The package signals' handlers use the collections below, which go before the proxy does.
    m_pkm.stopSignalDelivery();
    // Waits for an operation that is already running to finish. What is left in the queue will
    // never run, so it is reported as failed below.
    stopWorker();
    std::unique_lock lock(m_queueMutex);
    for (auto &operation : m_queue) {
        // Caught for each operation, so that one failing status callback neither keeps the others
        // from being reported nor escapes the destructor.
        try {
            operation.setError(static_cast<int32_t>(Common::ErrorCode::Internal));
            operation.setStatus(Operation::Failed);
        } catch (const std::exception &error) {
            Log(LogLevel::Error) << "Couldn't report the failure of operation " << operation.id() << ": "
                                 << error.what();
        }
    }
}

void Controller::stopWorker()
{
    {
        // Under the queue's lock, so that a worker about to wait cannot miss the change.
        std::unique_lock lock(m_queueMutex);
        m_running = false;
    }
    m_queueCondition.notify_all();
    // A worker already joined is skipped, so a second call does no harm.
    if (m_worker.joinable())
        m_worker.join();
}

void Controller::enqueue(const Operation &operation)
{
    Operation queued = operation;
    // The status is set before the operation is in the queue: the worker cannot yet see it, so
    // Running cannot come before Queued.
    queued.setStatus(Operation::Queued);
    {
        std::unique_lock lock(m_queueMutex);
        m_queue.push_back(std::move(queued));
    }
    m_queueCondition.notify_one();
}

std::vector<Operation> Controller::activeOperations(const Common::DBusClient &client) const
{
    std::vector<Operation> operations;
    const auto collect = [&](const auto &collection, std::shared_mutex &mutex) {
        std::shared_lock lock(mutex);
        for (const auto &operation : collection)
            if (operation.initiator() == client)
                operations.push_back(operation);
    };
    // The collections are read in the order an operation passes through them, one lock at a time.
    // One that moves on between two reads is still met further along instead of being missed.
    collect(m_queue, m_queueMutex);
    {
        std::shared_lock lock(m_currentMutex);
        if (m_current && m_current->initiator() == client)
            operations.push_back(*m_current);
    }
    collect(m_pendingUpgrades, m_pendingUpgradesMutex);
    return operations;
}

void Controller::processQueue()
{
    while (true) {
        int32_t type = 0;
        std::string id;
        try {
            {
                std::unique_lock queueLock(m_queueMutex);
                m_queueCondition.wait(queueLock, [this] { return !m_queue.empty() || !m_running; });
                // Tested before the queue, so stopping wins over waiting work and the destructor
                // finds the remaining operations still queued.
                if (!m_running)
                    return;
                // Both locks are held during the move, so no reader can find the operation gone
                // from the queue and not yet current.
                std::unique_lock currentLock(m_currentMutex);
                m_current = std::move(m_queue.front());
                m_queue.pop_front();
                // Copied while the locks are held: the run methods empty m_current, and the id is
                // still needed for the log message if they throw.
                type = m_current->type();
                id = m_current->id();
                m_current->setStatus(Operation::Running);
            }
            switch (type) {
            case Operation::Upgrade:
                runUpgrade();
                break;
            case Operation::Remove:
                runRemove();
                break;
            case Operation::Install:
                runInstall();
                break;
            default:
                Log(LogLevel::Warning) << "Unexpected operation type: " << type;
                break;
            }
        } catch (const std::exception &error) {
            // A status callback failed; the worker must go on with the next operation.
            Log(LogLevel::Error) << "Couldn't run operation " << id << ": " << error.what();
        }
    }
}

template <typename Getter, typename Call>
void Controller::runPackageOperation(Getter argument, Call call)
{
    std::string value;
    {
        // The lock covers only the reading of the argument. The package manager call may take
        // long, and activeOperations must be able to read m_current meanwhile.
        std::shared_lock lock(m_currentMutex);
        value = argument(*m_current);
    }
    int32_t error = 0;
    int32_t status = Operation::Done;
    try {
        call(value);
    } catch (const Common::Error &failure) {
        Log(LogLevel::Error) << failure.what();
        error = failure.code().value();
        status = Operation::Failed;
    }
    std::unique_lock lock(m_currentMutex);
    // Taken out of the slot before its final status is set, so a status callback that throws
    // leaves no finished operation behind as the current one. The error is set first, so it is
    // there when the status changes.
    Operation finished = std::move(*m_current);
    m_current.reset();
    finished.setError(error);
    finished.setStatus(status);
}

void Controller::runInstall()
{
    runPackageOperation([](const Operation &operation) { return operation.packagePath(); },
                        [this](const std::string &path) { m_pkm.install(path); });
}

void Controller::runRemove()
{
    runPackageOperation([](const Operation &operation) { return operation.packageId(); },
                        [this](const std::string &packageId) { m_pkm.remove(packageId); });
}

void Controller::runUpgrade()
{
    std::string path;
    std::string id;
    {
        std::unique_lock currentLock(m_currentMutex);
        std::unique_lock pendingLock(m_pendingUpgradesMutex);
        path = m_current->packagePath();
        id = m_current->id();
        // Moved to the pending list before the package manager is asked, because its upgrade
        // signal may come before its reply, and onPackageUpgraded looks only in that list.
        m_pendingUpgrades.push_back(std::move(*m_current));
        m_current.reset();
    }
    int32_t error = 0;
    // A successful reply does not complete an upgrade: it waits in this status until
    // onPackageUpgraded sets Done.
    int32_t status = Operation::AwaitingUpgrade;
    try {
        m_pkm.install(path);
    } catch (const Common::Error &failure) {
        Log(LogLevel::Error) << failure.what();
        error = failure.code().value();
        status = Operation::Failed;
    }
    std::unique_lock lock(m_pendingUpgradesMutex);
    // When the package manager's signal came before its reply, the operation is done and gone.
    const auto pending = std::find_if(m_pendingUpgrades.begin(), m_pendingUpgrades.end(),
                                      [&](const Operation &operation) { return operation.id() == id; });
    if (pending == m_pendingUpgrades.end())
        return;
    pending->setError(error);
    if (status != Operation::Failed) {
        pending->setStatus(status);
        return;
    }
    // Like in runPackageOperation, a failed operation leaves the list before its status is set, so
    // a throwing callback cannot keep it there.
    Operation failed = std::move(*pending);
    m_pendingUpgrades.erase(pending);
    failed.setStatus(status);
}

std::vector<PackageRecord> Controller::installedPackages() const
{
    std::shared_lock lock(m_installedPackagesMutex);
    return m_installedPackages;
}

void Controller::synchronizePackageList(bool lock)
{
    Log(LogLevel::Info) << "Synchronizing the installed packages list";
    // false is for callers that already hold m_installedPackagesMutex exclusively; a shared_mutex
    // must not be locked twice by one thread.
    if (!lock) {
        m_installedPackages = m_pkm.getPackageList();
        ++m_installedPackagesChanges;
        return;
    }
    // The package manager is asked with the lock free: the signal handlers take it while the bus
    // library holds the package manager's connection, so holding it across a call on that
    // connection could stall both threads. An answer that a signal made stale is asked again.
    while (true) {
        std::size_t changesBefore = 0;
        {
            std::shared_lock guard(m_installedPackagesMutex);
            changesBefore = m_installedPackagesChanges;
        }
        auto packages = m_pkm.getPackageList();
        std::unique_lock guard(m_installedPackagesMutex);
        // If the count was 4 before the question and a signal made it 5 meanwhile, the answer may
        // lack that change and is dropped. The next round starts from 5 and, when it is still 5,
        // stores the list and makes it 6. This works only if each change to the list raises the
        // count.
        if (m_installedPackagesChanges != changesBefore)
            continue;
        m_installedPackages = std::move(packages);
        ++m_installedPackagesChanges;
        return;
    }
}

void Controller::addPackageInstalledHandler(PkmProxy::PackageHandler handler)
{
    m_pkm.addPackageInstalledHandler(std::move(handler));
}

void Controller::addPackageUpgradedHandler(PkmProxy::PackageHandler handler)
{
    m_pkm.addPackageUpgradedHandler(std::move(handler));
}

void Controller::addPackageRemovedHandler(PkmProxy::PackageIdHandler handler)
{
    m_pkm.addPackageRemovedHandler(std::move(handler));
}

void Controller::onPackageInstalled(const PackageRecord &record)
{
    const auto id = record.find(PackageIdKey);
    if (id == record.end()) {
        Log(LogLevel::Warning) << "Couldn't retrieve package id from installed package";
        // Without an id the record cannot be placed, so the whole list is read again. No lock is
        // held yet, hence true.
        synchronizePackageList(true);
        return;
    }
    std::unique_lock lock(m_installedPackagesMutex);
    const auto listed =
        std::find_if(m_installedPackages.begin(), m_installedPackages.end(),
                     [&](const PackageRecord &candidate) { return recordHasId(candidate, id->second); });
    if (listed == m_installedPackages.end()) {
        m_installedPackages.push_back(record);
        ++m_installedPackagesChanges;
        return;
    }
    Log(LogLevel::Warning) << "Attempt to add a package to the installed package list, but a package already exists";
    // A second record with the same id would be a duplicate, so the list is replaced by the
    // package manager's own.
    synchronizePackageList(false);
}

void Controller::onPackageRemoved(const std::string &packageId)
{
    std::unique_lock lock(m_installedPackagesMutex);
    const auto listed = std::find_if(m_installedPackages.begin(), m_installedPackages.end(),
                                     [&](const PackageRecord &candidate) { return recordHasId(candidate, packageId); });
    if (listed == m_installedPackages.end()) {
        Log(LogLevel::Warning)
            << "Attempt to remove a package from the installed package list, but a package doesn't exists";
        synchronizePackageList(false);
        return;
    }
    // Removes each record with this id, not just the one found above.
    std::erase_if(m_installedPackages,
                  [&](const PackageRecord &candidate) { return recordHasId(candidate, packageId); });
    ++m_installedPackagesChanges;
}

void Controller::onPackageUpgraded(const PackageRecord &record)
{
    const auto idEntry = record.find(PackageIdKey);
    if (idEntry == record.end()) {
        Log(LogLevel::Warning) << "Couldn't retrieve package id from upgraded package";
        synchronizePackageList(true);
        return;
    }
    const std::string packageId = idEntry->second;
    {
        std::unique_lock lock(m_installedPackagesMutex);
        const auto listed =
            std::find_if(m_installedPackages.begin(), m_installedPackages.end(),
                         [&](const PackageRecord &candidate) { return recordHasId(candidate, packageId); });
        if (listed == m_installedPackages.end()) {
            Log(LogLevel::Warning)
                << "Attempt to update a package in the installed package list, but a package doesn't exists";
            synchronizePackageList(false);
        } else {
            *listed = record;
            ++m_installedPackagesChanges;
        }
    }
    {
        // The package list has been updated by now, so a status callback that asks for the
        // installed packages finds the new record.
        std::unique_lock lock(m_pendingUpgradesMutex);
        // Every waiting operation of the package completes, also when one's callback fails.
        std::exception_ptr failure;
        for (auto &operation : m_pendingUpgrades) {
            // The signal names a package and no operation, so all pending upgrades of that package
            // are completed together.
            if (operation.packageId() != packageId)
                continue;
            try {
                operation.setStatus(Operation::Done);
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
        }
        m_pendingUpgrades.remove_if([](const Operation &operation) { return operation.status() == Operation::Done; });
        // Only the first failure is passed on, and only after the completed operations have left
        // the list.
        if (failure)
            std::rethrow_exception(failure);
    }
    // Done with the other locks released. Only an application that restartApplication put on this
    // list is started; other upgrades end here.
    if (takeFirst(m_startAfterUpgrade, m_startAfterUpgradeMutex, packageId))
        startApplicationFromAnotherThread(packageId);
}

sdbus::MethodCall Controller::startIntent(const std::string &applicationId) const
{
    const std::map<std::string, sdbus::Variant> hints{{"preferredHandler", sdbus::Variant(applicationId)}};
    auto method = m_intents->createMethodCall(IntentsInterface, "InvokeIntent");
    method << std::string("Start") << hints << std::map<std::string, sdbus::Variant>{};
    return method;
}

void Controller::startApplication(const std::string &applicationId)
{
    try {
        // Blocks until the runtime manager answers, so the caller learns of a failure through the
        // exception. startApplicationFromAnotherThread can only log one.
        m_intents->callMethod(startIntent(applicationId));
    } catch (const sdbus::Error &error) {
        // The runtime manager's answer names the id as the caller gave it.
        Log(LogLevel::Error) << displayText(error.getMessage());
        throw internalError("Couldn't invoke application start intent: " + displayText(applicationId));
    }
}

void Controller::startApplicationFromAnotherThread(const std::string &applicationId)
{
    // Called on the package manager's thread while a session handler may be waiting for that
    // thread (a Restart asking about a pending upgrade) with the session connection's lock held:
    // the outbox sends once the lock is free. The call does not block either: a blocking call from
    // outside the session connection's event loop would read, and leave queued, the messages that
    // loop is waiting for; the answer comes back on the loop instead.
    m_outbox.post([this, applicationId] {
        // By the time this runs, the method that posted it may have returned, so a failure to send
        // is logged here; the lambda has its own copy of the id for the same reason.
        try {
            m_intents->callMethod(
                startIntent(applicationId), [applicationId](sdbus::MethodReply &, const sdbus::Error *error) {
                    if (!error)
                        return;
                    Log(LogLevel::Error) << displayText(error->getMessage());
                    Log(LogLevel::Error) << "Couldn't invoke application start intent: " << displayText(applicationId);
                });
        } catch (const sdbus::Error &error) {
            Log(LogLevel::Error) << displayText(error.getMessage());
            Log(LogLevel::Error) << "Couldn't invoke application start intent: " << displayText(applicationId);
        }
    });
}

void Controller::restartApplication(const std::string &applicationId)
{
    // With an upgrade pending, the start waits for the upgrade signal, not for the end of the
    // application, so it is not started between the two. The request is listed before Terminate is
    // sent, as the awaited signal may arrive before that call returns.
    if (m_pkm.checkPackageHasPendingUpgrade(applicationId)) {
        std::unique_lock lock(m_startAfterUpgradeMutex);
        m_startAfterUpgrade.push_back(applicationId);
    } else {
        std::unique_lock lock(m_startAfterTerminationMutex);
        m_startAfterTermination.push_back(applicationId);
    }
    try {
        m_control->callMethod("Terminate").onInterface(ControlInterface).withArguments(applicationId);
    } catch (const sdbus::Error &error) {
        Log(LogLevel::Error) << displayText(error.getMessage());
        throw internalError("Coulnd't terminate application: " + displayText(applicationId));
    }
}

void Controller::onApplicationTerminated(sdbus::Signal &signal)
{
    // Nothing may leave a signal handler: the bus library would end the process.
    try {
        std::string applicationId;
        try {
            signal >> applicationId;
        } catch (const sdbus::Error &error) {
            Log(LogLevel::Warning) << "Couldn't retrieve package id from Terminated signal";
            Log(LogLevel::Warning) << error.getMessage();
            return;
        }
        // An application that ended without a restart having been asked for is not on the list,
        // and nothing happens.
        if (takeFirst(m_startAfterTermination, m_startAfterTerminationMutex, applicationId))
            startApplication(applicationId);
    } catch (const std::exception &error) {
        Log(LogLevel::Error) << error.what();
    }
}

void Controller::saveCompletedOperation(const Operation &operation)
{
    // Saving, reading, deleting and cleaning up share this mutex, so none of them sees a
    // half-written file or a directory about to go.
    std::lock_guard lock(m_completedOperationsMutex);
    const std::string &applicationId = operation.initiator().applicationId();
    if (!hasCompletedOperationStorage(applicationId)) {
        Log(LogLevel::Warning) << "Couldn't save " << operation.id()
                               << " operation as completed: its initiator has no valid application id "
                               << std::quoted(applicationId);
        return;
    }
    std::filesystem::path file;
    try {
        file = completedOperationsDirectory(operation.initiator()) / operation.id();
        Common::Fs::createDirectories(file.parent_path());
        // The file is named after the operation, so saving the same operation again replaces the
        // earlier record.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        // Turning exceptions on throws at once if opening has already failed, so that case reaches
        // the handler below as well.
        out.exceptions(std::ios::failbit | std::ios::badbit);
        OperationRecord::write(out, operation);
        // Closed explicitly because the last bytes may be written only now: an error throws here,
        // while the stream's destructor would hide it.
        out.close();
    } catch (const std::exception &error) {
        Log(LogLevel::Warning) << error.what();
        // Still empty when the directory could not be worked out, for example without a home
        // directory; then there is no path to name.
        if (file.empty())
            Log(LogLevel::Warning) << "Couldn't save " << operation.id() << " operation as completed";
        else
            Log(LogLevel::Warning) << "Couldn't save " << operation.id() << " operation as completed to " << file;
    }
}

CompletedOperations Controller::readCompletedOperations(const Common::DBusClient &client)
{
    std::lock_guard lock(m_completedOperationsMutex);
    CompletedOperations completed;
    if (!hasCompletedOperationStorage(client.applicationId()))
        return completed;
    std::filesystem::path directory;
    try {
        directory = completedOperationsDirectory(client);
    } catch (const Common::Error &error) {
        Log(LogLevel::Warning) << "Couldn't read completed operations: " << error.what();
        return completed;
    }
    if (!Common::Fs::exists(directory))
        return completed;
    try {
        completed.files = Common::Fs::listDirectory(directory, Common::Fs::SortByLastWriteTime);
    } catch (const Common::Error &error) {
        Log(LogLevel::Warning) << "Couldn't read completed operations from " << directory << ": " << error.what();
        return completed;
    }
    for (const auto &file : completed.files) {
        // A file that cannot be decoded costs only its own operation. It stays in completed.files,
        // so deleteCompletedOperations removes it and it is not met again on the next read.
        try {
            completed.operations.push_back(OperationRecord::readFile(file));
        } catch (const std::exception &) {
            Log(LogLevel::Warning) << "Couldn't deserialize completed operation: " << file;
        }
    }
    return completed;
}

void Controller::deleteCompletedOperations(const CompletedOperations &completed)
{
    std::lock_guard lock(m_completedOperationsMutex);
    // Goes by the files of that read, not by what the directory holds now: the mutex was free in
    // between, and an operation saved since then has not been handed over yet.
    for (const auto &file : completed.files) {
        try {
            Common::Fs::removeAll(file);
        } catch (const Common::Error &error) {
            Log(LogLevel::Warning) << error.what();
        }
    }
    if (completed.files.empty())
        return;
    // An operation saved since the read keeps the directory for the next one.
    const auto directory = completed.files.front().parent_path();
    try {
        // The mutex is still held, so saveCompletedOperation cannot add a file between the check
        // and the removal.
        if (Common::Fs::exists(directory) && Common::Fs::isEmptyDirectory(directory))
            Common::Fs::removeAll(directory);
    } catch (const Common::Error &) {
        Log(LogLevel::Warning) << "Couldn't remove completed operations directory: " << directory;
    }
}

void Controller::identifyPackageManager(std::function<void(const Caller::Identity &)> done)
{
    // The bus library holds a connection's lock while it runs that connection's handlers: asked from
    // a session handler, or answered on the session connection from the package manager's thread,
    // the question would take one connection's lock while holding the other's. The outbox, holding
    // neither, asks and goes on.
    m_outbox.post([this, done = std::move(done)] {
        m_pkm.identifyOwner(
            [this, done](const Caller::Identity &owner) { m_outbox.post([done, owner] { done(owner); }); });
    });
}

void Controller::removeCompletedOperations(const std::string &applicationId)
{
    std::lock_guard lock(m_completedOperationsMutex);
    if (!hasCompletedOperationStorage(applicationId)) {
        Log(LogLevel::Warning) << "Couldn't clean up completed operations of \"" << displayText(applicationId) << '"'
                               << ": not a valid application id";
        return;
    }
    std::vector<std::filesystem::path> homes;
    try {
        homes = Common::Fs::usersHomeDirectories();
    } catch (const Common::Error &error) {
        Log(LogLevel::Error) << "Failed to get a list of users home directories: " << error.what();
        return;
    }
    // The application may have left operations under several users, so each home directory is
    // visited, and a failure in one does not stop the rest.
    for (const auto &home : homes) {
        const auto directory = completedOperationsDirectory(home, applicationId);
        if (!Common::Fs::exists(directory))
            continue;
        Log(LogLevel::Info) << "Cleaning up completed operations directory: " << directory;
        try {
            Common::Fs::removeAll(directory);
        } catch (const Common::Error &error) {
            Log(LogLevel::Warning) << error.what();
            Log(LogLevel::Warning) << "Couldn't clean up completed operations directory: " << directory;
        }
    }
}

} // namespace Core
