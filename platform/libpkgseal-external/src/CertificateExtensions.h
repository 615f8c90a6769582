#pragma once

namespace PackageSignatures::CertificateExtensions {

/// Object identifiers of the two certificate extensions the issuer sets, each holding a DER
/// INTEGER: the group and the developer subgroup. They lie under a UUID-derived arc (2.25).
inline constexpr const char *groupOid = "2.25.36817507232575451494530690091200761511.1";
inline constexpr const char *subgroupOid = "2.25.36817507232575451494530690091200761511.2";

} // namespace PackageSignatures::CertificateExtensions
