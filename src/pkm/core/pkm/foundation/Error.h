#pragma once

// A sibling, so that the copy libpkm-cpp installs under pkm-cpp/common/ finds it too.
#include "ErrorCode.h"

#include <string>
#include <system_error>

namespace sdbus {
class Error;
}

namespace Common {

/// The one exception type of the package-manager programs: an error code and a message.
class Error : public std::system_error {
public:
    Error(std::error_code code, std::string message);
    /// A D-Bus error reply of the package manager: the code its name stands for (Internal for a
    /// name outside the package manager's table, such as a time-out) and its message.
    explicit Error(const sdbus::Error &error);
    ~Error() override = default;

    /// The message given at construction, unchanged.
    const char *what() const noexcept override;

private:
    std::string m_message;
};

/// Throws an Error with the code and message.
[[noreturn]] void throwError(ErrorCode code, const std::string &message);

}  // namespace Common
