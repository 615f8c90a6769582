#pragma once

#include <string>

namespace PackageSignatures {

/// What a certificate may sign for, as its issuer wrote it into the certificate.
enum class Group : int {
    Unknown = 0,
    Developer = 1,
    Source = 3,
};

/// The developer subgroups a developer certificate can carry; the numbers are what certificates store.
enum class Subgroup : int {
    Unknown = 0,
    Regular = 1,
    Antivirus = 2,
    Extended = 3,
    Mdm = 4,
    Auth = 5,
    Market = 6,
    SystemApp = 7,
    SubstituteComponent = 8,
    /// The platform's own packages; see Certificate::isSystemDeveloperCertificate.
    System = 9,
};

/// "developer", "source", or "unknown" for any other value.
std::string groupToString(Group group);

/// "regular", "antivirus", "extended", "mdm", "auth", "market", "systemapp", "substitutecomponent",
/// "system", or "unknown" for any other number.
std::string subgroupToString(int subgroup);

} // namespace PackageSignatures
