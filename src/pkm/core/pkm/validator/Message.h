#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace Validator {

/// Severity of a validator message. CRITICAL always fails a package, ERROR only while validation
/// is enabled; WARNING and INFO never do.
enum class LogLevel : unsigned {
    WARNING = 0,
    ERROR = 1,
    CRITICAL = 2,
    INFO = 3,
};

/// One finding; level and text together make its identity.
struct Message {
    LogLevel level = LogLevel::INFO;
    std::string text;

    bool operator==(const Message &) const = default;
};

/// A message set: turns an id and its arguments into a message; throws for an id outside the
/// set or a missing argument.
using MessageBuilder = Message (*)(unsigned id, const std::vector<std::string> &args);

} // namespace Validator

template <>
struct std::hash<Validator::Message> {
    std::size_t operator()(const Validator::Message &message) const noexcept
    {
        return std::hash<std::string>{}(message.text) ^ static_cast<std::size_t>(message.level);
    }
};
