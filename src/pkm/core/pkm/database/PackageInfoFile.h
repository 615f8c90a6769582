#pragma once

#include "database/PackageRecord.h"
#include "package/ExtractedPackage.h"

#include <filesystem>

namespace Core::PKM {

/// Writes a package version's metadata file ("talvor.pkg"): the package's id and version (and its
/// organisation and application names when it has both) in section "general", then every record
/// entry, which replaces a "general" value of the same key in place. Throws Filesystem.
void writePackageInfoFile(const std::filesystem::path &file, const ExtractedPackage &package,
                          const PackageRecord &record);

/// Reads a metadata file back; entries outside a section and empty values are left out. Throws
/// Internal for a missing or unparsable file and for a record without a required key.
PackageRecord readPackageInfoFile(const std::filesystem::path &file);

/// As readPackageInfoFile, but takes whatever entries the file holds, required keys or not.
PackageRecord readPackageInfoEntries(const std::filesystem::path &file);

} // namespace Core::PKM
