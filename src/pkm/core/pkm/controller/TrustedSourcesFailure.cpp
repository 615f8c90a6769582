/*
 * Translates an error number of the trusted-sources service into a package-manager error, in two
 * steps: the number selects a package-manager code, and the caller's text becomes the message. The
 * number itself is not kept.
 */
#include "controller/TrustedSourcesFailure.h"

#include "trustedsources/ErrorCode.h"

namespace Core::PKM {
namespace {

Common::ErrorCode packageManagerCode(int trustedSourcesCode)
{
    using Core::TrustedSources::ErrorCode;
    // A number outside the four cases, whether the service defines it or not, falls to the default
    // branch.
    switch (static_cast<ErrorCode>(trustedSourcesCode)) {
    case ErrorCode::PackagesWithoutSourceNotAllowed:
        return Common::ErrorCode::PackagesWithoutSourceNotAllowed;
    case ErrorCode::SourceRejectedByAdministrator:
        return Common::ErrorCode::SourceRejectedByAdministrator;
    case ErrorCode::UserNotAuthorizedToManageTrustedSources:
        return Common::ErrorCode::UserNotAuthorizedToManageTrustedSources;
    case ErrorCode::SourceNotAllowed:
        return Common::ErrorCode::SourceNotAllowed;
    default:
        return Common::ErrorCode::Internal;
    }
}

} // namespace

Common::Error trustedSourcesFailure(int trustedSourcesCode, const std::string &failureText)
{
    return {Common::make_error_code(packageManagerCode(trustedSourcesCode)), failureText};
}

} // namespace Core::PKM
