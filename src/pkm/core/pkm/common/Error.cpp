/*
 * Pairs an error code with a message that what() returns exactly as given, without the code's own
 * text.
 */
#include "common/Error.h"

namespace Common {

Error::Error(std::error_code code, std::string message)
    : std::system_error(code)
    , m_message(std::move(message))
{
}

const char *Error::what() const noexcept
{
    return m_message.c_str();
}

}  // namespace Common
