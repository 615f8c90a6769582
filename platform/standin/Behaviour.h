#pragma once

#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>
#include <chrono>
#include <optional>
#include <string>

namespace Platform::StandIn {

/// A D-Bus error a method is scripted to reply with.
struct ScriptedError {
    std::string name;
    std::string message;
};

/// How one call of a method is answered: after a delay, with an error, or with a value.
struct Behaviour {
    std::chrono::milliseconds delay{0};
    std::optional<ScriptedError> error;
    boost::json::value reply; ///< null when the configuration leaves the answer to the service

    /// The scripted reply value, or the service's own answer when none is scripted.
    template <typename T>
    T replyOr(T fallback) const
    {
        return reply.is_null() ? fallback : boost::json::value_to<T>(reply);
    }
};

} // namespace Platform::StandIn
