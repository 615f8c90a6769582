#pragma once

#include "package/Mapping.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Core::PKM {

/// The view of the mapping table: targets as package payloads name system files ("/usr/bin/"), or
/// as they lie under the package manager's root file system.
enum class MappingKind : int {
    Payload = 0,
    Installed = 1,
};

/// The directory mappings of a package, in lookup order (the first matching row decides).
std::vector<Mapping> packageMappings(const std::string &id, const std::string &keyId,
                                     const std::optional<std::string> &orgName,
                                     const std::optional<std::string> &appName, MappingKind kind);

/// Translates a payload path ("/usr/bin/foo") into the package-relative layout ("bin/foo"); a path
/// no mapping covers loses only its root part.
std::filesystem::path mapPackagePath(const std::string &path, const std::vector<Mapping> &mappings);

} // namespace Core::PKM
