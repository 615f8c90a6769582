#pragma once

#include "configuration/IConfiguration.h"
#include "database/IDatabase.h"
#include "database/IDatabasePathResolver.h"

#include <vector>

namespace Common::Rpm {
class Transaction;
} // namespace Common::Rpm

namespace Core::PKM {

/// The installed packages as directories, links and metadata files under the database directory.
/// A version directory is moved into place whole; the links "next", "current" and "prev" decide
/// what is installed and change only by renames or by links made beside them. A change that fails part-way is undone here, and
/// a package that cannot be put back together is removed and reported as a security event. Takes
/// no lock and caches nothing.
class FSDatabase : public IDatabase {
public:
    /// A package that RPM installed, copied into the package layout for migration, with the record
    /// of its metadata file.
    struct PackageForMigration {
        ExtractedPackage package;
        PackageRecord record;
    };

    /// Keeps both references (they must outlive the database) and creates the database directory
    /// when it is missing; a failure to do so is only logged.
    FSDatabase(const Core::IConfiguration &configuration, const IDatabasePathResolver &resolver);

    void addPackage(const ExtractedPackage &package, const PackageRecord &record) override;
    void addPackageVersion(const ExtractedPackage &package, const PackageRecord &record) override;
    void completePackageUpgrade(const std::string &id) override;
    void removePackage(const std::string &id) override;
    PackageRecord getPackage(const std::string &id) override;
    std::vector<PackageRecord> getPackageList() override;
    bool isPackageInstalled(const std::string &id) const override;
    bool hasPackageVersion(const std::string &id, const std::string &version) const override;
    bool isNewerVersion(const std::string &id, const std::string &version) override;
    bool hasPendingUpgrade(const std::string &id) const override;
    bool hasUnfinishedSwitch(const std::string &id) const override;
    void cleanVersionsExceptCurrent(const std::string &id) override;
    void tryRemoveMappingsUsingCurrentDirectory(const std::string &id) const override;
    /// Copies the RPM-installed packages into the package layout, lets RPM remove them and adds
    /// the copies like fresh installs. Copies are kept outside the temporary directory until the
    /// database holds them; a package whose copy could not be added stays kept, the migration
    /// reports failure and the next one tries it again. Packages already in the database, and
    /// those RPM still holds after its transaction, stay with RPM.
    void migrateRpmPackages() override;
    /// Selects the packages to migrate, copies them into the temporary directory, keeps a copy
    /// and adds their removal to the transaction.
    std::vector<PackageForMigration> prepareRpmPackagesForMigration(Common::Rpm::Transaction &transaction) const;

private:
    void moveToVersionDirectory(const ExtractedPackage &package);
    void linkNextVersion(const ExtractedPackage &package);
    void backupCurrentToPrev(const std::string &id);
    void promoteNextToCurrent(const std::string &id);
    void restorePrevAsCurrent(const std::string &id);
    /// The last step of a switch: once "prev" is gone the new version's mappings are whole.
    void dropBackupLink(const std::string &id);
    /// Fails unless the switch left exactly the new version current, with its mapping list.
    void checkSwitched(const std::string &id) const;
    void recoverPreviousVersion(const std::string &id);
    void removeAllButRecord(const std::string &id);
    bool checkNewerVersion(const std::string &id, const std::string &version, bool retry);
    void removeCorruptedPackage(const std::string &id);
    /// A clean-up that fails is logged, so that it never hides the failure that made it necessary.
    void removeCorruptedPackageOrWarn(const std::string &id, const std::string &failure);
    /// Makes the current version's files visible in the system and writes its two list files.
    void createMappingsUsingCurrentDirectory(const std::string &id);
    /// Adds one migrated package and records its install; false (logged) when it is not added.
    bool addMigratedPackage(const PackageForMigration &migrated);

    const Core::IConfiguration &m_configuration;
    const IDatabasePathResolver &m_resolver;
};

} // namespace Core::PKM
