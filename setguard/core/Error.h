#pragma once

#include <string>
#include <system_error>

namespace Setguard::Core {

/// The daemon's error codes; each has a D-Bus error name and a fixed message (errorDescription).
enum class ErrorCode : int {
    None = 0,
    Internal = 1,
    NotExistingKey = 2,
    InvalidType = 3,
    InvalidValue = 4,
    Forbidden = 5,
    NotConfigurable = 6,
    InvalidUserId = 7,
    UnsupportedType = 8,
};

/// A failure reported to a caller: a code of the daemon's category, whose fixed message the caller
/// sees, and a detailed text for the log, which what() returns.
class Error : public std::system_error {
public:
    Error(int code, const std::error_category &category, std::string text);
    Error(ErrorCode code, std::string text);

    const char *what() const noexcept override { return m_text.c_str(); }

    friend bool operator==(const Error &left, const Error &right);

private:
    std::string m_text;
};

} // namespace Setguard::Core
