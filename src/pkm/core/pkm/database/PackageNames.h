#pragma once

#include <string>
#include <string_view>

namespace Core::PKM {

/// Package ids and version strings name directories of the package database, so each must be one
/// plain path element: not empty, not "." or "..", without "/", NUL or control characters. Anything
/// else could make the package manager read or remove files outside the database.
bool isSafePathElement(std::string_view text);

/// Throws Common::Error BadPackageID for an id that is no safe path element.
void checkPackageId(const std::string &id);

/// Throws Common::Error BadPackageVersion for a version that is no safe path element.
void checkPackageVersion(const std::string &version);

} // namespace Core::PKM
