#pragma once

#include "foundation/Error.h"

#include <string>

namespace Core::PKM {

/// What a package operation reports when its request to the trusted-sources service fails.
namespace TrustedSourcesRequest {
inline constexpr const char *AddSource = "Couldn't add package source certificate to trusted list";
inline constexpr const char *BindPackage = "Couldn't bind package to trusted source";
inline constexpr const char *UnbindPackage = "Couldn't unbind package from trusted source";
inline constexpr const char *MissingSourceAllowed = "Couldn't query whether packages without a source are allowed";
inline constexpr const char *WebPwaSourceAllowed = "Couldn't query whether web applications are allowed";
} // namespace TrustedSourcesRequest

/// The package manager's error for a request that the trusted-sources service refused or failed,
/// given the service's error code. Its four policy refusals keep their meaning as package-manager
/// codes; every other code is Internal. The service's own text is not carried over: the
/// package operation reports `failureText`.
Common::Error trustedSourcesFailure(int trustedSourcesCode, const std::string &failureText);

} // namespace Core::PKM
