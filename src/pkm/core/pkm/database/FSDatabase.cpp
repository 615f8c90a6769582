/*
 * Installs, upgrades and removes packages by moving version directories and links, in an order
 * that lets an interrupted run be picked up again. A new version is moved into its directory, gets
 * its metadata file and is linked as "next"; completePackageUpgrade then turns "next" into
 * "current" while "prev" holds the old version until the new mappings are made. The links on disk
 * are the state that the methods share, so each method looks at them afresh. Reading can also
 * change the disk: getPackage, and with it getPackageList and isNewerVersion, deletes a staged
 * version or a whole package whose metadata cannot be read.
 */
#include "database/FSDatabase.h"

#include "foundation/Error.h"
#include "foundation/Fs.h"
#include "common/Log.h"
#include "foundation/RpmVersion.h"
#include "foundation/TreeRemoval.h"
#include "database/PackageBaseDirectory.h"
#include "database/PackageInfoFile.h"
#include "database/PackageNames.h"
#include "database/StateFileNames.h"

#include <array>
#include <zyllog/zyllog.h>

namespace fs = std::filesystem;
using Common::Log;
using Common::LogLevel;

namespace Core::PKM {
namespace {

// Security event of a package removal; a corrupted package is reported as one.
constexpr std::uint8_t kPackageEventKind = 1;
constexpr std::int32_t kPackageRemovedEvent = 14;

// Id and version both become path elements, so they are checked before the first step that changes
// the disk.
void checkNames(const ExtractedPackage &package)
{
    checkPackageId(package.id());
    checkPackageVersion(package.version());
}

// Links move by one rename, which replaces a link already at the destination.
void renameLink(const fs::path &from, const fs::path &to, const std::string &missing)
{
    // A real directory under the link's name is refused just like a missing entry, with the
    // message the caller supplies.
    if (!Common::Fs::isSymlink(from))
        throwError(Common::ErrorCode::Internal, missing);
    Common::Fs::move(from, to);
}

// The last element of a link text, so that "/opt/app/x/1.0/" and "/opt/app/x/1.0" agree.
fs::path lastElement(const fs::path &path)
{
    // Normalising keeps a trailing slash, which leaves filename() empty: "/opt/app/x/1.0/" then
    // takes the second branch, where parent_path() is "/opt/app/x/1.0" and its filename "1.0".
    const fs::path normal = path.lexically_normal();
    return normal.has_filename() ? normal.filename() : normal.parent_path().filename();
}

// Decided by names and by identity, never by the spelling of the database path, so that a
// differently written path can never make the clean-up take the version in use.
bool isKeptEntry(const fs::path &entry, const fs::path &currentLink, const fs::path &currentTarget)
{
    const fs::path name = entry.filename();
    if (std::find(stateFileNames.begin(), stateFileNames.end(), name.native()) != stateFileNames.end())
        return true;
    if (name == currentLink.filename())
        return true;
    // This must come before the identity test, because equivalent() follows links: a "prev" or
    // "next" leading to the current version's directory would otherwise count as that directory
    // and be kept.
    if (Common::Fs::isSymlink(entry))
        return false;
    std::error_code error;
    // The error code keeps equivalent() from throwing when "current" leads nowhere; it then yields
    // false and the name alone decides. With "current" pointing to .../1.0, the entry "1.0" is
    // kept by its name.
    return name == lastElement(currentTarget) || fs::equivalent(entry, currentLink, error);
}

} // namespace

FSDatabase::FSDatabase(const Core::IConfiguration &configuration, const IDatabasePathResolver &resolver)
    : m_configuration(configuration)
    , m_resolver(resolver)
{
    const fs::path &directory = m_configuration.pkmDatabaseDirectory();
    if (Common::Fs::exists(directory))
        return;
    try {
        Common::Fs::createDirectories(directory);
    } catch (const Common::Error &e) {
        Log(LogLevel::Error) << e.what();
        Log(LogLevel::Error) << "Couldn't create database directory: " << directory.string();
    }
}

void FSDatabase::addPackage(const ExtractedPackage &package, const PackageRecord &record)
{
    checkNames(package);
    const std::string &id = package.id();
    // Must stay outside the try block: its handler removes the package, so a refused second
    // install would otherwise delete the one already installed.
    if (isPackageInstalled(id))
        throwError(Common::ErrorCode::Internal, "Package " + id + " already installed");
    try {
        addPackageVersion(package, record);
        // On a first install there is no "current" to back up, so this promotes "next" and makes
        // the mappings.
        completePackageUpgrade(id);
    } catch (...) {
        Log(LogLevel::Info) << "Cleaning up unsuccessfully installed package: " << id;
        removeCorruptedPackageOrWarn(id, "Couldn't cleanup the unsuccessfully installed package: ");
        throw;
    }
}

void FSDatabase::addPackageVersion(const ExtractedPackage &package, const PackageRecord &record)
{
    checkNames(package);
    try {
        // The link is made last, so that "next" appears only once the version directory and its
        // metadata file are in place.
        moveToVersionDirectory(package);
        writePackageInfoFile(m_resolver.packageTalvorPkgFile(package.id(), package.version()), package, record);
        linkNextVersion(package);
    } catch (...) {
        // Takes the half-staged version and also other versions that are not current, together
        // with the "next" and "prev" links.
        cleanVersionsExceptCurrent(package.id());
        throw;
    }
}

// Every step leaves facts on disk that tell how far the switch got ("next" still there, "prev"
// still there), and redoing a step that was done already changes nothing; so a switch cut short
// at any instant is finished by calling this again.
void FSDatabase::completePackageUpgrade(const std::string &id)
{
    checkPackageId(id);
    // Read once, because the promotion takes "next" away while later steps still depend on the
    // answer. "next" present means a full switch; only "prev" present means the promotion was done
    // before and just the mappings and the clean-up remain; neither means there is nothing to
    // complete.
    const bool staged = hasPendingUpgrade(id);
    if (!staged && !hasUnfinishedSwitch(id))
        throwError(Common::ErrorCode::Internal, "Attempt to complete non-existent update for " + id + " package");
    // The lists of mappings are found through "current", so the old version's mappings must go
    // while that link still leads to the old version.
    if (staged)
        tryRemoveMappingsUsingCurrentDirectory(id);
    try {
        if (staged) {
            if (Common::Fs::exists(m_resolver.packageCurrentDirectory(id)))
                backupCurrentToPrev(id);
            promoteNextToCurrent(id);
        }
        // Mappings that an interrupted run made are listed already; they go before all are made.
        tryRemoveMappingsUsingCurrentDirectory(id);
        // "next" is gone by now, so the getPackage call inside reads the record of the version
        // just promoted rather than a staged one.
        createMappingsUsingCurrentDirectory(id);
        // Not before the mappings are made: with both "next" and "prev" gone, a repeated call is
        // refused instead of making them again.
        dropBackupLink(id);
        // The old version's directory goes only after the mappings succeeded, since a recovery
        // before this point needs it.
        cleanVersionsExceptCurrent(id);
        checkSwitched(id);
    } catch (...) {
        // Failures of the recovery that are Common::Error are logged there, so the caller gets the
        // error that stopped the switch.
        recoverPreviousVersion(id);
        throw;
    }
}

void FSDatabase::removePackage(const std::string &id)
{
    checkPackageId(id);
    if (!isPackageInstalled(id))
        throwError(Common::ErrorCode::PackageNotExist, "Attempt to remove non existent package " + id);
    // Must be first: the lists of what to remove, and the record that bounds it, lie in the
    // version directory that the next steps empty.
    tryRemoveMappingsUsingCurrentDirectory(id);
    removeAllButRecord(id);
    removePackageBaseDirectory(m_resolver.packageBaseDirectory(id));
}

// The current record and its link go last: a removal cut short before them still finds the
// package with its record, and so is finished in full (steps, hooks, registry) by the next start.
void FSDatabase::removeAllButRecord(const std::string &id)
{
    const fs::path currentLink = m_resolver.packageCurrentDirectory(id);
    const fs::path record = m_resolver.packageTalvorPkgFile(id, UsingPackageDirectory::Current);
    try {
        const fs::path currentTarget = Common::Fs::readSymlink(currentLink);
        std::vector<fs::path> entries;
        // First pass, over the package's directory. With 2.0 current and 1.0 left over, it takes
        // 1.0 and the "next" and "prev" links, but keeps the state files, "current" and 2.0.
        for (auto &entry : Common::Fs::listDirectory(m_resolver.packageBaseDirectory(id))) {
            if (!isKeptEntry(entry, currentLink, currentTarget))
                entries.push_back(std::move(entry));
        }
        Common::FolderWorkers workers(Common::FolderWorkers::waitingCount());
        Common::Fs::removeAll(entries, workers);
        entries.clear();
        // Second pass, inside the current version's directory reached through the link: everything
        // but the metadata file goes.
        for (auto &entry : Common::Fs::listDirectory(currentLink)) {
            if (entry.filename() != record.filename())
                entries.push_back(std::move(entry));
        }
        Common::Fs::removeAll(entries, workers);
    } catch (const Common::Error &e) {
        // The whole directory goes next in any order.
        Log(LogLevel::Warning) << e.what();
    }
}

PackageRecord FSDatabase::getPackage(const std::string &id)
{
    checkPackageId(id);
    // A first install that is only staged has no "current" and so counts as not installed. Thrown
    // outside the try block, this error does not reach the removal of a corrupted package below.
    if (!isPackageInstalled(id))
        throwError(Common::ErrorCode::PackageNotExist, "Package " + id + " not installed");
    try {
        // A staged version takes precedence: with 1.0 current and 2.0 as "next", the record
        // returned is that of 2.0.
        if (hasPendingUpgrade(id)) {
            try {
                return readPackageInfoFile(m_resolver.packageTalvorPkgFile(id, UsingPackageDirectory::Next));
            } catch (const Common::Error &) {
                Log(LogLevel::Warning) << "Corrupted package next directory: " << m_resolver.packageNextDirectory(id);
                Log(LogLevel::Info) << "Cleaning all package versions except current: " << id;
                // Drops the unreadable staged version; control then falls through to the record of
                // the current one.
                cleanVersionsExceptCurrent(id);
            }
        }
        if (Common::Fs::exists(m_resolver.packageCurrentDirectory(id)))
            return readPackageInfoFile(m_resolver.packageTalvorPkgFile(id, UsingPackageDirectory::Current));
    } catch (const Common::Error &e) {
        Log(LogLevel::Error) << e.what();
    }
    // Reached when the current record could not be read or its directory is missing. The package
    // is removed here, so the error below tells the caller that it is gone or that its removal was
    // tried.
    Log(LogLevel::Info) << "Cleaning up corrupted installed package " << id;
    removeCorruptedPackageOrWarn(id, "couldn't remove corrupted installed package: ");
    throwError(Common::ErrorCode::CorruptedInstalledPackage, "Couldn't read talvor.pkg file of the " + id + " package");
}

std::vector<PackageRecord> FSDatabase::getPackageList()
{
    std::vector<PackageRecord> records;
    // Each entry's name is taken as a package id. An entry that is no installed package makes
    // getPackage throw, which costs a warning and not the rest of the list.
    for (const auto &entry : Common::Fs::listDirectory(m_configuration.pkmDatabaseDirectory())) {
        try {
            records.push_back(getPackage(entry.filename().string()));
        } catch (const Common::Error &e) {
            Log(LogLevel::Warning) << e.what();
        }
    }
    return records;
}

bool FSDatabase::isPackageInstalled(const std::string &id) const
{
    checkPackageId(id);
    return Common::Fs::exists(m_resolver.packageCurrentDirectory(id));
}

bool FSDatabase::hasPackageVersion(const std::string &id, const std::string &version) const
{
    checkPackageId(id);
    checkPackageVersion(version);
    return Common::Fs::exists(m_resolver.packageVersionedDirectory(id, version));
}

bool FSDatabase::isNewerVersion(const std::string &id, const std::string &version)
{
    checkPackageId(id);
    checkPackageVersion(version);
    // The last argument allows one clean-up of a staged version and one repeated comparison.
    return checkNewerVersion(id, version, true);
}

bool FSDatabase::hasPendingUpgrade(const std::string &id) const
{
    checkPackageId(id);
    return Common::Fs::exists(m_resolver.packageNextDirectory(id));
}

bool FSDatabase::hasUnfinishedSwitch(const std::string &id) const
{
    checkPackageId(id);
    // Asks about the link itself, so a "prev" whose version directory is gone still marks the
    // switch as unfinished.
    return Common::Fs::isSymlink(m_resolver.packagePrevDirectory(id));
}

void FSDatabase::cleanVersionsExceptCurrent(const std::string &id)
{
    checkPackageId(id);
    const fs::path currentLink = m_resolver.packageCurrentDirectory(id);
    fs::path currentTarget;
    try {
        // Without the target of "current" the version in use cannot be told from the others, so a
        // failure here ends the clean-up with nothing removed.
        currentTarget = Common::Fs::readSymlink(currentLink);
    } catch (const Common::Error &e) {
        Log(LogLevel::Warning) << "Couldn't determinate actual version directory";
        Log(LogLevel::Warning) << e.what();
        return;
    }
    for (const auto &entry : Common::Fs::listDirectory(m_resolver.packageBaseDirectory(id))) {
        if (isKeptEntry(entry, currentLink, currentTarget))
            continue;
        // Caught for each entry, so that one version that cannot be removed does not keep the
        // others.
        try {
            Common::FolderWorkers workers(Common::FolderWorkers::waitingCount());
            Common::Fs::removeAll({entry}, workers);
        } catch (const Common::Error &e) {
            Log(LogLevel::Warning) << "Couldn't cleanup legacy version of the package: " << entry;
            Log(LogLevel::Warning) << e.what();
        }
    }
}

void FSDatabase::moveToVersionDirectory(const ExtractedPackage &package)
{
    Common::Fs::move(package.directory(), m_resolver.packageVersionedDirectory(package.id(), package.version()));
}

void FSDatabase::linkNextVersion(const ExtractedPackage &package)
{
    // The link holds the version directory's path as the resolver builds it. Renaming the link to
    // "current" leaves that text unchanged, and the clean-up takes the name of the version in use
    // from it.
    Common::Fs::createSymlink(m_resolver.packageVersionedDirectory(package.id(), package.version()),
                              m_resolver.packageNextDirectory(package.id()));
}

// "prev" is made beside "current" rather than renamed from it, so that the package is installed
// at every instant of the switch.
void FSDatabase::backupCurrentToPrev(const std::string &id)
{
    const fs::path current = m_resolver.packageCurrentDirectory(id);
    const fs::path prev = m_resolver.packagePrevDirectory(id);
    if (!Common::Fs::isSymlink(current))
        throwError(Common::ErrorCode::Internal,
                   "Missing current directory when trying to do backup for " + id + " package");
    const fs::path target = Common::Fs::readSymlink(current);
    // A "prev" may be left from an earlier run. If "current" leads to 1.0 and "prev" does too, the
    // backup is already done; if "prev" leads to 0.9, it is stale and is replaced.
    if (Common::Fs::isSymlink(prev)) {
        if (Common::Fs::readSymlink(prev) == target)
            return;
        Common::Fs::removeAll(prev);
    }
    Common::Fs::createSymlink(target, prev);
}

void FSDatabase::dropBackupLink(const std::string &id)
{
    const fs::path prev = m_resolver.packagePrevDirectory(id);
    // A first install has no "prev", which is no failure.
    if (Common::Fs::isSymlink(prev))
        Common::Fs::removeAll(prev);
}

void FSDatabase::checkSwitched(const std::string &id) const
{
    // The list of generated directories is not asked for, because failing to write it is only a
    // warning when the mappings are made.
    const bool whole = Common::Fs::exists(m_resolver.packageCurrentDirectory(id)) && !hasPendingUpgrade(id) &&
                       !hasUnfinishedSwitch(id) &&
                       Common::Fs::isRegularFile(m_resolver.packageMappingListFile(id, UsingPackageDirectory::Current));
    if (!whole)
        throwError(Common::ErrorCode::Internal,
                   "Couldn't complete the switch to the new version of the " + id + " package");
}

void FSDatabase::promoteNextToCurrent(const std::string &id)
{
    renameLink(m_resolver.packageNextDirectory(id), m_resolver.packageCurrentDirectory(id),
               "Attempt to complete non-existent update for " + id + " package");
}

void FSDatabase::restorePrevAsCurrent(const std::string &id)
{
    // The rename also uses up "prev", so the package no longer counts as having an unfinished
    // switch.
    renameLink(m_resolver.packagePrevDirectory(id), m_resolver.packageCurrentDirectory(id),
               "Missing backup directory when rolling back update for " + id + " package");
}

// Puts the version that was current before a failed completion back in place; a package that
// cannot be restored is removed, so that no half-upgraded package stays installed. Before the
// promotion "current" still designates that version; after it, "prev" does.
void FSDatabase::recoverPreviousVersion(const std::string &id)
{
    Log(LogLevel::Info) << "Recovering the previous version package corrupted by the upgrade: " << id;
    try {
        // Removes what the failed switch made so far, for whichever version "current" leads to
        // now, and so must run before the link is changed back.
        tryRemoveMappingsUsingCurrentDirectory(id);
        // Take an upgrade from 1.0 to 2.0. Failing before the backup leaves "next" and "current"
        // to 1.0, so nothing is restored. Failing between backup and promotion, "prev" replaces an
        // equal "current" and is thereby cleared. Failing after the promotion, "next" is gone and
        // "prev" brings 1.0 back. A first install has no "prev", so the restore throws and the
        // package is removed below.
        const bool promoted = !hasPendingUpgrade(id) || !Common::Fs::exists(m_resolver.packageCurrentDirectory(id));
        if (promoted || hasUnfinishedSwitch(id))
            restorePrevAsCurrent(id);
        createMappingsUsingCurrentDirectory(id);
        // Deletes the version that failed, along with "next" if it is still there.
        cleanVersionsExceptCurrent(id);
        return;
    } catch (const Common::Error &e) {
        Log(LogLevel::Warning) << "Couldn't recover the previous version of the package corrupted by the upgrade: "
                               << id;
        Log(LogLevel::Warning) << e.what();
    }
    removeCorruptedPackageOrWarn(id, "couldn't remove corrupted installed package: ");
}

bool FSDatabase::checkNewerVersion(const std::string &id, const std::string &version, bool retry)
{
    PackageRecord record;
    try {
        // With an upgrade staged this is the staged version's record, so the given version must be
        // newer than that one, not just newer than the current one.
        record = getPackage(id);
    } catch (const Common::Error &e) {
        Log(LogLevel::Error) << e.what();
        // An error on the way answers "not newer" instead of reaching the caller.
        return false;
    }
    const std::string &recorded = record["general.version"];
    const auto given = Common::Rpm::Version::parse(version);
    if (!given) {
        Log(LogLevel::Error) << "Couldn't parse package version: " << version;
        return false;
    }
    const auto actual = Common::Rpm::Version::parse(recorded);
    if (!actual) {
        Log(LogLevel::Error) << "Couldn't parse actual package version: " << recorded;
        // The unreadable version may belong to the staged upgrade. Dropping that lets the second
        // round compare with the current version; as it runs with retry off, the recursion ends
        // there.
        if (!retry || !hasPendingUpgrade(id))
            return false;
        Log(LogLevel::Info) << "Cleaning up corrupted package upgrade: " << id;
        cleanVersionsExceptCurrent(id);
        Log(LogLevel::Info) << "Re-checking the package for downgrade: " << id;
        return checkNewerVersion(id, version, false);
    }
    // Strictly newer: 2.0 given against 2.0 recorded compares as 0 and gives false.
    return given->compare(*actual) > 0;
}

void FSDatabase::removeCorruptedPackageOrWarn(const std::string &id, const std::string &failure)
{
    try {
        removeCorruptedPackage(id);
    } catch (const Common::Error &e) {
        Log(LogLevel::Warning) << failure << id;
        Log(LogLevel::Warning) << e.what();
    }
}

void FSDatabase::removeCorruptedPackage(const std::string &id)
{
    // The event is reported only when the removal went through; a throw here skips it. The text
    // gives no version, since the record that holds it may be unreadable.
    removePackage(id);
    const std::string text = "Package: " + id + "\nVersion: cannot be accurately determined\nReason: corrupted";
    log_event(kPackageEventKind, kPackageRemovedEvent, text.c_str());
}

} // namespace Core::PKM
