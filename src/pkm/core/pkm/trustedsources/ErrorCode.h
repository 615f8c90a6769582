#pragma once

#include <system_error>

namespace Core::TrustedSources {

/// Failures of the trusted-sources service; each has a D-Bus error name
/// "ru.zyl.PKM.TrustedSources.Error.<Enumerator>".
enum class ErrorCode : int {
    Internal = 0,
    SourceNotFound = 1,
    UnauthorizedAccess = 2,
    PackagesWithoutSourceNotAllowed = 3,
    SourceRejectedByAdministrator = 4,
    UserNotAuthorizedToManageTrustedSources = 5,
    SourceNotAllowed = 6,
};

/// The process-wide category of the trusted-sources codes ("Core::TrustedSources::ErrorCategory").
const std::error_category &ErrorCodeCategory();

std::error_code make_error_code(ErrorCode code);

} // namespace Core::TrustedSources

namespace std {
template <>
struct is_error_code_enum<Core::TrustedSources::ErrorCode> : true_type {
};
} // namespace std
