/*
 * Connects the trusted-sources codes to std::error_code, taking the message texts from
 * ErrorCodeHelper.
 */
#include "trustedsources/ErrorCode.h"

#include "trustedsources/ErrorCodeHelper.h"

namespace Core::TrustedSources {
namespace {

class ErrorCodeCategoryImpl : public std::error_category {
public:
    const char *name() const noexcept override { return "Core::TrustedSources::ErrorCategory"; }
    std::string message(int value) const override { return ErrorCodeHelper::description(value); }
};

} // namespace

const std::error_category &ErrorCodeCategory()
{
    // Error categories are compared by address, so one shared instance is needed for equal codes
    // to compare equal.
    static const ErrorCodeCategoryImpl instance;
    return instance;
}

std::error_code make_error_code(ErrorCode code)
{
    return {static_cast<int>(code), ErrorCodeCategory()};
}

} // namespace Core::TrustedSources
