// Start-up recovery of Controller: operations that a crash interrupted are completed or rolled
// back by the letter of their state file.

#include "controller/Controller.h"

#include "foundation/Fs.h"
#include "common/Log.h"
#include "controller/RollbackList.h"
#include "database/PackageBaseDirectory.h"
#include "database/PackageInfoFile.h"
#include "package/EmergencyPackage.h"

#include <mutex>
#include <utility>

using Common::Log;
using Common::LogLevel;

namespace Core::PKM {
namespace {

// Thresholds for the progress that State::advance() records. An install passes the first once its
// package is extracted and the second once the database holds it and the disk is flushed. An
// upgrade passes them at extraction and staging, and goes beyond the second once the switch is
// done.
constexpr int StatusPrepared = 1;
constexpr int StatusStaged = 2;

// Nobody waits for the result of a recovered operation, so completeInstall and completeUpgrade are
// told to notify the user.
Parameters recoveryParameters()
{
    return Parameters().withShowNotifications(true);
}

} // namespace

// Works in two passes. The first recovers each package on its own, so one failure does not stop
// the others; the second writes a new state file for each package that failed, so that the next
// start tries again.
void Controller::sanitize()
{
    std::vector<std::pair<std::string, State::Operation>> retries;
    for (const auto &entry : Common::Fs::listDirectory(m_configuration.pkmDatabaseDirectory())) {
        const std::string id = entry.filename().string();
        std::shared_ptr<State> state;
        try {
            removeStateFileUpdates(entry);
            state = loadState(entry);
        } catch (const Common::Error &e) {
            // One unreadable file (cut short by a crash while it was rewritten) must not keep the
            // other packages from being recovered; it stays for a later look.
            Log(LogLevel::Error) << e.what();
            Log(LogLevel::Error) << "Skipping the recovery of package: " << id;
            continue;
        }
        if (!state) {
            // What a removal cut short after its last file leaves.
            removeEmptyBaseDirectory(id);
            continue;
        }
        try {
            sanitizePackage(id, state);
            continue;
        } catch (const std::exception &e) {
            Log(LogLevel::Error) << "Can not sanitize: " << id;
            Log(LogLevel::Error) << e.what();
        } catch (...) {
            Log(LogLevel::Error) << "Can not sanitize: " << id;
        }
        const auto operation = state->operation();
        // An upgrade is retried as an upgrade, but a failed install becomes a removal: the next
        // start clears the package away instead of completing it again.
        retries.emplace_back(id, operation == State::Operation::Upgrade ? operation : State::Operation::Remove);
    }
    // Written only after the loop, because releasing a state deletes its file: a retry file
    // written while the package's state was still held would go with it.
    for (const auto &[id, operation] : retries) {
        try {
            writeRetryState(m_resolver.packageBaseDirectory(id), operation);
        } catch (const Common::Error &e) {
            Log(LogLevel::Error) << e.what();
        }
    }
}

void Controller::sanitizePackage(const std::string &id, const std::shared_ptr<State> &state)
{
    if (state->operation() == State::Operation::Install) {
        completeInterruptedInstall(id, state);
        return;
    }
    // The interrupted run may have blocked the application's launches; nothing else lifts that.
    try {
        if (state->operation() == State::Operation::Upgrade)
            sanitizeUpgrade(id, state);
        else
            completeInterruptedRemove(id, state);
    } catch (...) {
        m_launchwright.allowLaunch(id);
        throw;
    }
    m_launchwright.allowLaunch(id);
}

// Below "prepared" the database was not yet touched, so deleting the directory is enough. At
// "prepared" the package may be partly or wholly stored, so the database removes it. From "staged"
// on, the install is completed from the stored record, or the package is removed if that fails.
void Controller::completeInterruptedInstall(const std::string &id, const std::shared_ptr<State> &state)
{
    Log(LogLevel::Warning) << "Try to complete install " << id;
    const std::filesystem::path baseDirectory = m_resolver.packageBaseDirectory(id);
    if (state->status() < StatusStaged) {
        Log(LogLevel::Warning) << "Can not to complete install package " << id << ". Remove it.";
        revertPreInstallSteps(id);
        if (state->status() < StatusPrepared) {
            removePackageBaseDirectory(baseDirectory);
            return;
        }
        try {
            std::unique_lock lock(m_mutex);
            m_database.removePackage(id);
        } catch (const Common::Error &e) {
            Log(LogLevel::Error) << "Can not cleanup package.";
            Log(LogLevel::Error) << e.what();
            // The database could not remove the half-stored package, so its directory is deleted
            // directly.
            removePackageBaseDirectory(baseDirectory);
        }
        return;
    }
    Log(LogLevel::Warning) << "Incompleted install " << id << ". Complete it.";
    if (const auto package = makeEmergencyPackage(getPackage(id))) {
        try {
            // Runs the post-deploy steps from the start, even those the interrupted run had
            // finished, so each step must bear being repeated.
            completeInstall(package, recoveryParameters());
            return;
        } catch (const Common::Error &) {
            // Rolled back below.
        }
    }
    Log(LogLevel::Warning) << "Could not install package. Rollback.";
    forceRemove(id, false);
}

void Controller::sanitizeUpgrade(const std::string &id, const std::shared_ptr<State> &state)
{
    Log(LogLevel::Warning) << "Try to complete upgrade " << id;
    // Nothing was staged yet and the installed version is untouched, so there is nothing to undo.
    if (state->status() < StatusPrepared) {
        Log(LogLevel::Warning) << "Can not to complete upgrade package " << id;
        return;
    }
    if (state->status() == StatusPrepared) {
        Log(LogLevel::Warning) << "Can not to complete upgrade package " << id << ". Rollback.";
        // The crash may have come while the new version was being stored, so whatever exists
        // beside the current version is dropped.
        std::unique_lock lock(m_mutex);
        m_database.cleanVersionsExceptCurrent(id);
        return;
    }
    const PackageRecord newRecord = getPackage(id);
    // Asked after reading the record, which drops a staged version that cannot be read. A switch
    // cut short leaves "prev" behind and is finished by the database; once "next" and "prev" are
    // both gone the switch is done and only its completion is missing.
    bool staged = false;
    bool unfinished = false;
    // A status beyond "staged" means the switch was recorded as done, so both flags stay false and
    // finishSwitchedUpgrade takes over.
    if (state->status() == StatusStaged) {
        std::shared_lock lock(m_mutex);
        staged = m_database.hasPendingUpgrade(id);
        unfinished = m_database.hasUnfinishedSwitch(id);
    }
    const bool switching = staged || unfinished;
    // With only a staged version, the old one is still current. In an unfinished switch it has
    // already moved to "prev". After a finished switch it may be gone, so the current record is
    // read in its place.
    const auto oldVersion = unfinished ? UsingPackageDirectory::Prev : UsingPackageDirectory::Current;
    const PackageRecord oldRecord = readPackageInfoFile(m_resolver.packageTalvorPkgFile(id, oldVersion));
    const auto package = makeEmergencyPackage(newRecord);
    if (!package) {
        Log(LogLevel::Error) << "Bad next package data.";
        forceRemove(id, false);
        return;
    }
    // completeUpgrade performs the switch and needs the state to advance it; after a finished
    // switch only the later steps remain.
    if (switching)
        completeUpgrade(oldRecord, newRecord, package, state, recoveryParameters());
    else
        finishSwitchedUpgrade(oldRecord, newRecord, package);
}

void Controller::finishSwitchedUpgrade(const PackageRecord &oldRecord, const PackageRecord &newRecord,
                                       const std::shared_ptr<Package> &package)
{
    const std::string &id = package->id();
    {
        // The old version may have been cut short while it was deleted.
        std::unique_lock lock(m_mutex);
        m_database.cleanVersionsExceptCurrent(id);
    }
    RollbackList rollback;
    rollback.append([this, id] { revertPostDeploySteps(id); });
    runPostDeploySteps(newRecord);
    runPostUpgradeSteps(package);
    const std::vector<Hook> hooks = recordAndFlush(package, RegistryEvent::Upgrade);
    // Committed before the hooks and signals, so a failure there cannot revert an upgrade already
    // recorded and flushed.
    rollback.commit();
    m_hookRunner.run(hooks, EventType::Upgrade, newRecord);
    m_notifier.notifyUpgradeSuccess(id);
    upgraded(oldRecord, newRecord);
}

void Controller::completeInterruptedRemove(const std::string &id, const std::shared_ptr<State> &state)
{
    Log(LogLevel::Warning) << "Try to complete remove package " << id;
    // The state file carries the choice made in the interrupted request, so user data is kept or
    // deleted as first asked.
    forceRemove(id, state->keepData());
}

// Tries the regular removal first, through removeInternal, so a failure does not raise
// removeFailed. If that throws, the mappings and the directory are removed directly.
void Controller::forceRemove(const std::string &id, bool keepUserData)
{
    try {
        removeInternal(id, Parameters().withKeepUserData(keepUserData));
    } catch (const Common::Error &e) {
        Log(LogLevel::Error) << "Can not remove package " << id << ".";
        Log(LogLevel::Error) << e.what();
        try {
            std::unique_lock lock(m_mutex);
            // Mappings go before the directory they refer to. If this fails, the directory stays,
            // so sanitize() can still find the package at the next start.
            m_database.tryRemoveMappingsUsingCurrentDirectory(id);
        } catch (const Common::Error &mappingError) {
            Log(LogLevel::Error) << "Can not remove mapping for package: " << id;
            Log(LogLevel::Error) << mappingError.what();
            throw;
        }
        removePackageBaseDirectory(m_resolver.packageBaseDirectory(id));
    }
    Log(LogLevel::Warning) << id << ". Package removed.";
}

} // namespace Core::PKM
