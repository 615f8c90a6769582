#pragma once

#include "core/Error.h"

#include <string>
#include <system_error>
#include <utility>

namespace Setguard::Core {

/// The category of the daemon's error codes, named "Setguard".
class SetguardErrorCodeCategory final : public std::error_category {
public:
    /// The one instance of the process.
    static const SetguardErrorCodeCategory &instance();

    const char *name() const noexcept override;
    std::string message(int code) const override;
};

/// The D-Bus error name and the fixed message of a code; a code without its own row gets Internal's.
const std::pair<std::string, std::string> &errorDescription(int code);

std::error_code make_error_code(ErrorCode code);

} // namespace Setguard::Core

template <>
struct std::is_error_code_enum<Setguard::Core::ErrorCode> : std::true_type {
};
