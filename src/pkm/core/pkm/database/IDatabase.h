#pragma once

#include "database/PackageRecord.h"
#include "package/ExtractedPackage.h"

#include <string>
#include <vector>

namespace Core::PKM {

/// The installed packages: versions staged beside the current one, made current, removed and
/// queried. Every operation refuses an id or version that is no safe path element before it
/// touches anything (BadPackageID, BadPackageVersion).
class IDatabase {
public:
    virtual ~IDatabase() = default;

    /// Stages the extracted version of a package that is not installed and makes it current.
    virtual void addPackage(const ExtractedPackage &package, const PackageRecord &record) = 0;
    /// Stages a new version beside the current one; it becomes current with completePackageUpgrade.
    virtual void addPackageVersion(const ExtractedPackage &package, const PackageRecord &record) = 0;
    virtual void completePackageUpgrade(const std::string &id) = 0;
    /// Removes the package's mappings and its whole base directory.
    virtual void removePackage(const std::string &id) = 0;
    /// The staged version's record while an upgrade is pending, else the current one's. A package
    /// whose record cannot be read is removed (CorruptedInstalledPackage).
    virtual PackageRecord getPackage(const std::string &id) = 0;
    /// The records of every readable installed package.
    virtual std::vector<PackageRecord> getPackageList() = 0;
    virtual bool isPackageInstalled(const std::string &id) const = 0;
    virtual bool hasPackageVersion(const std::string &id, const std::string &version) const = 0;
    /// True only when the version is strictly newer than the recorded one, by RPM's rules.
    virtual bool isNewerVersion(const std::string &id, const std::string &version) = 0;
    virtual bool hasPendingUpgrade(const std::string &id) const = 0;
    /// True while a switch to a staged version has begun and not finished (it was cut short);
    /// completePackageUpgrade finishes it.
    virtual bool hasUnfinishedSwitch(const std::string &id) const = 0;
    /// Drops every version, link and stray entry of the package but the current version.
    virtual void cleanVersionsExceptCurrent(const std::string &id) = 0;
    /// Removes the mappings and generated directories recorded for the current version.
    virtual void tryRemoveMappingsUsingCurrentDirectory(const std::string &id) const = 0;
    /// Moves every developer-signed package that RPM alone installed into the database, once.
    virtual void migrateRpmPackages() = 0;
};

} // namespace Core::PKM
