/*
 * Moves packages with a non-system developer certificate out of RPM and into this database.
 * prepareRpmPackagesForMigration walks the RPM headers, copies each eligible package's files to
 * the temporary directory, keeps a recovery copy and queues the erase. migrateRpmPackages then
 * runs the RPM transaction and hands the copies to addMigratedPackage. The order matters: the
 * installed files are the source of the copies, so copying has to be done before the transaction
 * erases them. A recovery copy is released once its package is added or found to be still with
 * RPM, and otherwise stays for a later run.
 */
#include "database/FSDatabase.h"

#include "foundation/Error.h"
#include "foundation/Fs.h"
#include "common/Log.h"
#include "foundation/RpmDatabaseIterator.h"
#include "foundation/RpmTransaction.h"
#include "database/MigrationRecovery.h"
#include "database/Registry.h"
#include "package/PackageMappings.h"
#include "package/RpmPackage.h"
#include "package/RpmSignatures.h"

#include <PackageSignatures/Group.h>
#include <appcard/ManifestEntry.h>

#include <functional>
#include <set>

namespace fs = std::filesystem;
using Common::Log;
using Common::LogLevel;

namespace Core::PKM {
namespace {

// Beside the temporary directory, which every migration empties first.
fs::path recoveryDirectory(const Core::IConfiguration &configuration)
{
    fs::path temp = configuration.pkmTempDirectory().lexically_normal();
    // A trailing slash leaves an empty filename, so "/a/pkm/" is first cut to "/a/pkm" and the
    // result is "/a/rpm-migration-recovery". Without this step the parent would be "/a/pkm"
    // itself, and the kept copies would lie inside the directory that gets emptied.
    if (!temp.has_filename())
        temp = temp.parent_path();
    return temp.parent_path() / "rpm-migration-recovery";
}

void removeTemporaryDirectory(const fs::path &directory)
{
    if (!Common::Fs::exists(directory))
        return;
    try {
        // A failed cleanup doesn't stop the migration. A leftover directory named after a package
        // makes copyInstalledFiles throw for that package, which then stays with RPM.
        Common::Fs::removeAll(directory);
    } catch (const Common::Error &e) {
        Log(LogLevel::Warning) << "Couldn't cleanup database temporary directory";
        Log(LogLevel::Warning) << e.what();
    }
}

// Turns an empty manifest name into an absent one, so that later code sees the same value as for a
// package without a manifest.
std::optional<std::string> nameOrAbsent(std::string name)
{
    return name.empty() ? std::nullopt : std::optional(std::move(name));
}

// Copies the installed files into the package layout below the copy directory; links that leave
// their directory point into the final directory.
void copyInstalledFiles(const RpmPackage &package, const fs::path &copy, const fs::path &final)
{
    // A second header of the same name must not mix its files into the first one's copy.
    if (Common::Fs::exists(copy))
        throw Common::Error(Common::ErrorCode::Filesystem,
                            "Couldn't copy package files to " + copy.string() + " (path already exists)");
    for (const auto &entry : package.entries()) {
        switch (entry.type) {
        case Common::Rpm::EntryType::Directory:
            package.extractDirectory(copy, entry);
            break;
        case Common::Rpm::EntryType::Symlink:
        case Common::Rpm::EntryType::Hardlink:
            package.extractLink(copy, final, entry);
            break;
        case Common::Rpm::EntryType::File:
            // RPM may list a file that has since been deleted from disk. It is skipped with a
            // warning and the rest of the package is still copied.
            if (!Common::Fs::exists(entry.path)) {
                Log(LogLevel::Warning) << "Attempt to copy a non-existent file during package migration: "
                                       << entry.path;
                break;
            }
            const fs::path target = copy / package.packagePath(entry.path);
            Common::Fs::copyFile(entry.path, target);
            // The attribute ties a signed file to its package id and is written to the copy,
            // leaving the installed file as it was.
            if (entry.imaSigned)
                Common::Fs::setExtendedAttribute(target, "security.appid", package.id());
            break;
        }
    }
}

// Collects the names RPM holds at the time of the call, so it has to run after the transaction to
// show what was really erased. Several headers of one name become one entry.
std::set<std::string> installedRpmNames(const Common::Rpm::Transaction &transaction)
{
    std::set<std::string> names;
    Common::Rpm::DatabaseIterator(transaction).forEach([&names](const Common::Rpm::Reader &reader) {
        names.insert(reader.stringTag(RPMTAG_NAME, ""));
        // Returning false lets the iteration go on to the next header.
        return false;
    });
    return names;
}

} // namespace

void FSDatabase::migrateRpmPackages()
{
    // Has to come before the preparation, because copyInstalledFiles refuses a copy directory that
    // already exists.
    removeTemporaryDirectory(m_configuration.pkmTempDirectory());
    Common::Rpm::Transaction transaction(RPMTXN_WRITE);
    // Runs the erase without RPM's transaction plugins.
    transaction.addFlags(RPMTRANS_FLAG_NOPLUGINS);
    transaction.showProgress();
    const auto selected = prepareRpmPackagesForMigration(transaction);
    const MigrationRecovery recovery(recoveryDirectory(m_configuration));
    try {
        transaction.run();
    } catch (const Common::Error &) {
        // Nothing has been added to the database yet, so this run's copies are dropped and the
        // error goes to the caller. Copies kept for other packages by earlier runs are left alone.
        for (const auto &migrated : selected)
            recovery.release(migrated.package.id());
        throw;
    }

    // A package that RPM still holds after the transaction stays with RPM. Copies that an earlier
    // migration kept are added now, unless RPM still holds their package.
    const auto stillInRpm = installedRpmNames(transaction);
    // One failed package doesn't stop the others; the flag makes the method throw after all of
    // them have been tried.
    bool complete = true;
    // The package is passed as a function so that it is fetched only after the RPM check, and so
    // that an error while restoring it is caught below and counts against this package alone.
    const auto migrate = [&](const std::string &id, const std::function<PackageForMigration()> &copy) {
        if (stillInRpm.contains(id)) {
            Log(LogLevel::Warning) << "Package " << id << " is still installed by RPM, it stays with RPM";
            recovery.release(id);
            return;
        }
        try {
            // A false result falls through to the end without a release, so the recovery copy
            // remains for the next migration.
            if (addMigratedPackage(copy())) {
                recovery.release(id);
                return;
            }
        } catch (const Common::Error &e) {
            Log(LogLevel::Error) << "Failed to migrate " << id << " package from RPM to PKM";
            Log(LogLevel::Error) << e.what();
        }
        complete = false;
    };
    // A package that failed in the loop below still has its kept copy and so appears in keptIds.
    // Remembering its id prevents a second attempt in the same run.
    std::set<std::string> selectedIds;
    for (const auto &migrated : selected) {
        selectedIds.insert(migrated.package.id());
        migrate(migrated.package.id(), [&migrated] { return migrated; });
    }
    for (const auto &id : recovery.keptIds()) {
        if (!selectedIds.contains(id))
            migrate(id, [&] { return recovery.restore(id, m_configuration.pkmTempDirectory() / id); });
    }
    if (!complete)
        throw Common::Error(Common::ErrorCode::Internal,
                            "Couldn't migrate every package from RPM to PKM; their copies are kept in " +
                                recoveryDirectory(m_configuration).string());
}

// Returns false when adding fails, which tells the caller to hold on to the recovery copy. A
// missing key id or a refused registry write only logs a warning, since the package itself is
// already in the database.
bool FSDatabase::addMigratedPackage(const PackageForMigration &migrated)
{
    const std::string &id = migrated.package.id();
    try {
        addPackage(migrated.package, migrated.record);
        Log(LogLevel::Info) << "Package " << id << " successfully migrated from RPM to PKM";
        const auto keyId = recordValue(migrated.record, "certificate.id");
        if (!keyId) {
            Log(LogLevel::Warning) << "A record of package installation cannot be saved to the registry: " << id
                                   << " (udefined developer key id)";
            return true;
        }
        const RegistryRecord record(RegistryEvent::Install, RegistryRecord::secondsSinceEpoch(RegistryRecord::now()),
                                    id, *keyId, {});
        if (!Registry().writeRecord(record))
            Log(LogLevel::Warning) << "Couldn't add a package installation record to the registry: " << id;
        return true;
    } catch (const Common::Error &e) {
        Log(LogLevel::Error) << "Failed to migrate " << id << " package from RPM to PKM";
        Log(LogLevel::Error) << e.what();
        return false;
    }
}

// Returns the packages that passed every step and are queued for erasing. A package that fails a
// check or a copy gets no erase element, so RPM keeps it and the walk continues.
std::vector<FSDatabase::PackageForMigration>
FSDatabase::prepareRpmPackagesForMigration(Common::Rpm::Transaction &transaction) const
{
    const auto signatures = openSignatureDatabase();
    const MigrationRecovery recovery(recoveryDirectory(m_configuration));
    std::vector<PackageForMigration> selected;
    Common::Rpm::DatabaseIterator(transaction).forEach([&](const Common::Rpm::Reader &reader) {
        std::string name, version, architecture;
        try {
            name = reader.stringTag(RPMTAG_NAME);
            // Version and release are joined into one string: "1.2" and "3" give "1.2-3", which
            // also names the package's versioned directory.
            version = reader.stringTag(RPMTAG_VERSION) + "-" + reader.stringTag(RPMTAG_RELEASE);
            architecture = reader.stringTag(RPMTAG_ARCH);
        } catch (const Common::Error &e) {
            Log(LogLevel::Warning) << e.what();
            Log(LogLevel::Warning) << "Couldn't extract a package information required for migration";
            return false;
        }
        const auto certificate = signatures.packageCertificateWithGroup(name, PackageSignatures::Group::Developer);
        if (!certificate) {
            Log(LogLevel::Warning) << "Package " << name << " doesn't have developer certificate";
            return false;
        }
        // Packages signed with a system developer certificate stay with RPM, without a log line.
        if (certificate->isSystemDeveloperCertificate())
            return false;
        // Adding a package that the database already holds fails only after RPM has removed it.
        try {
            // By IDatabase's contract these calls also throw for a name or version that can't be a
            // path element, so such a package leaves here, before its name is built into the paths
            // below.
            if (isPackageInstalled(name) || hasPackageVersion(name, version)) {
                Log(LogLevel::Warning) << "Package " << name << " is already in PKM, it stays with RPM";
                return false;
            }
        } catch (const Common::Error &e) {
            Log(LogLevel::Warning) << e.what();
            Log(LogLevel::Warning) << "Package " << name << " can't be stored in PKM, it stays with RPM";
            return false;
        }

        std::optional<std::string> orgname;
        std::optional<std::string> appname;
        if (const auto manifest =
                AppCard::ManifestEntry::fromFilename("/usr/share/applications/" + name + ".desktop")) {
            orgname = nameOrAbsent(manifest->appOrgname());
            appname = nameOrAbsent(manifest->appName());
        }
        const std::string keyId = certificate->keyId();
        auto mappings = packageMappings(name, keyId, orgname, appname, MappingKind::Payload);
        const RpmPackage package(name, version, architecture, PackageDeveloper("", "", {}), PackageSource("", "", {}),
                                 orgname, appname, fs::path(), RpmPackage::captureEntriesFromReader(reader),
                                 std::move(mappings), {}, *certificate);
        // addMigratedPackage later reads "certificate.id" back from this record for the registry
        // entry.
        PackageRecord record{{"certificate.subgroup", PackageSignatures::subgroupToString(certificate->subgroup())},
                             {"certificate.id", keyId}};

        const fs::path copy = m_configuration.pkmTempDirectory() / name;
        try {
            // The third argument is where the package will finally live, because links aimed at
            // the temporary copy would break once that is gone.
            copyInstalledFiles(package, copy, m_resolver.packageVersionedDirectory(name, version));
        } catch (const Common::Error &e) {
            Log(LogLevel::Error) << "Failed to copy package " << name << " files with mappings: " << e.what();
            return false;
        }
        PackageForMigration migrated{ExtractedPackage(copy, name, version, orgname, appname), std::move(record)};
        try {
            // The copy is kept before the erase is queued, so a package that RPM is going to
            // remove already has its recovery copy.
            recovery.keep(migrated);
            try {
                transaction.addEraseElement(reader.header());
            } catch (const Common::Error &) {
                // With no erase queued the package stays installed by RPM, and a copy left here
                // would be taken by a later run for an unfinished migration. The rethrow reaches
                // the outer catch, which logs it and skips the package.
                recovery.release(name);
                throw;
            }
            selected.push_back(std::move(migrated));
        } catch (const Common::Error &e) {
            Log(LogLevel::Error) << e.what();
        }
        return false;
    });
    return selected;
}

} // namespace Core::PKM
