/*
 * Carries the library's failure messages to callers as a std::runtime_error.
 */
#include "PackageSignatures/Error.h"

namespace PackageSignatures {

Error::Error(const std::string &message)
    : std::runtime_error(message)
{
}

} // namespace PackageSignatures
