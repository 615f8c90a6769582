/*
 * Builds the exception from a code and a message, or from a D-Bus error whose name is mapped to a
 * code.
 */
#include "foundation/Error.h"

#include "foundation/ErrorCodeHelper.h"

#include <sdbus-c++/Error.h>

namespace Common {

Error::Error(std::error_code code, std::string message)
    : std::system_error(code)
    , m_message(std::move(message))
{
}

// The name "ru.zyl.PKM.Error.FileNotFound" becomes code 3.
Error::Error(const sdbus::Error &error)
    : Error(make_error_code(static_cast<ErrorCode>(ErrorCodeHelper(error.getName()).errorCode())), error.getMessage())
{
}

const char *Error::what() const noexcept
{
    return m_message.c_str();
}

void throwError(ErrorCode code, const std::string &message)
{
    throw Error(make_error_code(code), message);
}

}  // namespace Common
