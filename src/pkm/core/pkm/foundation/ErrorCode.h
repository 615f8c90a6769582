/*
 * Defines the package manager's numeric error codes and hooks them into std::error_code, where a
 * category tells them apart from equal numbers of other subsystems.
 */
#pragma once

#include <system_error>

namespace Common {

/// The package manager's error codes; each has a D-Bus error name "ru.zyl.PKM.Error.<Reason>".
enum class ErrorCode : int {
    // Zero makes the std::error_code test false, meaning no error. The numbers are repeated in the
    // row table of ErrorCodeHelper.cpp: a code without a row there gets the name and description
    // of Internal.
    None = 0,
    Filesystem = 1,
    Internal = 2,
    FileNotFound = 3,
    BadPackageID = 5,
    BadPackageArchitecture = 6,
    DowngradeAttempt = 8,
    PackageNotExist = 10,
    CorruptedInstalledPackage = 11,
    UnauthorizedAccess = 13,
    SystemPackageInstallationAttempt = 14,
    PackagesWithoutSourceNotAllowed = 15,
    SourceRejectedByAdministrator = 16,
    UserNotAuthorizedToManageTrustedSources = 17,
    MissingDeveloperSignature = 18,
    DeveloperMismatch = 19,
    DeveloperKeySuperseded = 20,
    DeveloperKeyBlacklisted = 21,
    IllegalDeveloperCertificate = 22,
    IllegalSourceCertificate = 23,
    BadPackageVersion = 24,
    BadPackageContent = 25,
    BadPackageFileFormat = 26,
    PackageHasDisallowedOrgname = 27,
    FileConflict = 28,
    SamePackageIsInstalled = 29,
    InvalidArguments = 30,
    SourceNotAllowed = 31,
    PackageProfileConflict = 32,
    SignatureVerificationFailed = 33,
    DisallowedDeveloperSubgroup = 34,
};

/// The process-wide category of the package manager's error codes ("Common::ErrorCategory").
const std::error_category &ErrorCodeCategroty();

std::error_code make_error_code(ErrorCode code);

}  // namespace Common

namespace std {
// Lets an ErrorCode convert implicitly to std::error_code, through the make_error_code found in
// its own namespace.
template <>
struct is_error_code_enum<Common::ErrorCode> : true_type {};
}  // namespace std
