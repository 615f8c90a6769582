/*
 * Builds errors that keep the detailed text apart from the category's message.
 */
#include "core/Error.h"

#include "core/SetguardErrorCodeCategory.h"

#include <utility>

namespace Setguard::Core {

Error::Error(int code, const std::error_category &category, std::string text)
    : std::system_error(code, category)
    , m_text(std::move(text))
{
}

Error::Error(ErrorCode code, std::string text)
    : Error(static_cast<int>(code), SetguardErrorCodeCategory::instance(), std::move(text))
{
}

// Equality needs the same code, category and text, so two errors with one code but different
// details are unequal.
bool operator==(const Error &left, const Error &right)
{
    return left.code() == right.code() && left.m_text == right.m_text;
}

} // namespace Setguard::Core
