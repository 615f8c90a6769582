#pragma once

#include <string>

namespace PackageSignatures {

/// The root below which the library's default files lie: the package manager's "PKM_ROOT_FS" when it
/// is set (even empty), else "/". Read on every call, so tests and the demo redirect the library
/// together with the package manager.
std::string rootPath();

/// The certificate-authority file every package verification uses: "etc/pkgseal/ca.pem" under rootPath().
std::string defaultCaPath();

} // namespace PackageSignatures
