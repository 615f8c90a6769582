/*
 * Ties the error codes to std::error_code through one category whose messages come from
 * ErrorCodeHelper's table.
 */
#include "foundation/ErrorCode.h"

#include "foundation/ErrorCodeHelper.h"

namespace Common {
namespace {

class ErrorCodeCategoryImpl : public std::error_category {
public:
    const char *name() const noexcept override { return "Common::ErrorCategory"; }
    std::string message(int value) const override { return ErrorCodeHelper::description(value); }
};

}  // namespace

const std::error_category &ErrorCodeCategroty()
{
    // Categories compare by address, so all codes must share this one instance.
    static const ErrorCodeCategoryImpl instance;
    return instance;
}

std::error_code make_error_code(ErrorCode code)
{
    return {static_cast<int>(code), ErrorCodeCategroty()};
}

}  // namespace Common
