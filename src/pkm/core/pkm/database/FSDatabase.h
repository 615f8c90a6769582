#pragma once

#include "configuration/IConfiguration.h"
#include "database/IDatabase.h"
#include "database/IDatabasePathResolver.h"

namespace Core::PKM {

/// The installed packages as directories, links and metadata files under the database directory.
/// A version directory is moved into place whole; the links "next", "current" and "prev" decide
/// what is installed and change only by renames. A change that fails part-way is undone here, and
/// a package that cannot be put back together is removed and reported as a security event. Takes
/// no lock and caches nothing.
class FSDatabase : public IDatabase {
public:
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
    void cleanVersionsExceptCurrent(const std::string &id) override;
    void tryRemoveMappingsUsingCurrentDirectory(const std::string &id) const override;

private:
    void moveToVersionDirectory(const ExtractedPackage &package);
    void linkNextVersion(const ExtractedPackage &package);
    void backupCurrentToPrev(const std::string &id);
    void promoteNextToCurrent(const std::string &id);
    void restorePrevAsCurrent(const std::string &id);
    void recoverPreviousVersion(const std::string &id);
    bool checkNewerVersion(const std::string &id, const std::string &version, bool retry);
    void removeCorruptedPackage(const std::string &id);
    /// A clean-up that fails is logged, so that it never hides the failure that made it necessary.
    void removeCorruptedPackageOrWarn(const std::string &id, const std::string &failure);
    /// Makes the current version's files visible in the system and writes its two list files.
    void createMappingsUsingCurrentDirectory(const std::string &id);

    const Core::IConfiguration &m_configuration;
    const IDatabasePathResolver &m_resolver;
};

} // namespace Core::PKM
