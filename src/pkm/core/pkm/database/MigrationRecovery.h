#pragma once

#include "database/FSDatabase.h"

#include <filesystem>
#include <string>
#include <vector>

namespace Core::PKM {

/// Copies of RPM-installed packages kept outside the temporary directory, which every migration
/// empties first, from before RPM removes a package until the package database holds it, so that
/// no failure or crash in between loses an application. A copy is a tree of hard links to the
/// package's copy in the layout, beside the record of its metadata file.
class MigrationRecovery {
public:
    explicit MigrationRecovery(std::filesystem::path directory);

    /// Keeps a copy of the package, replacing one kept earlier for its id. Throws Filesystem.
    void keep(const FSDatabase::PackageForMigration &migrated) const;
    /// Drops the copy kept for the id; a failure is only logged.
    void release(const std::string &id) const;
    /// The ids of the packages kept now.
    std::vector<std::string> keptIds() const;
    /// The kept package, linked again into the directory to be added once more. Throws
    /// Filesystem, or Internal for a record that cannot be read.
    FSDatabase::PackageForMigration restore(const std::string &id, const std::filesystem::path &directory) const;

private:
    std::filesystem::path m_directory;
};

} // namespace Core::PKM
