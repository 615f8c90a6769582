#pragma once

#include "standin/Behaviour.h"

#include <boost/json/value.hpp>
#include <map>
#include <string>
#include <vector>

namespace Platform::StandIn {

/// The type of the value a method replies with, so that a scripted reply is checked when read. `Any`
/// leaves the D-Bus type to the scripted JSON value, for a peer that answers with an unexpected type.
/// `Dictionary` is an a{sv} reply scripted as a JSON object.
enum class ReplyType { None, Boolean, UInt32, String, StringList, Any, Dictionary };

/// The scripted behaviour of each method of one interface, read from the "methods" configuration:
/// one entry per method, either a single behaviour or a list used in order whose last entry repeats.
class Script {
public:
    /// `methods` is the "methods" value (may be null); `members` names every method the interface
    /// has with the type of its reply. A scripted method outside `members` is refused.
    Script(const boost::json::value *methods, std::map<std::string, ReplyType> members);

    /// The behaviour for the next call of `member`.
    Behaviour next(const std::string &member);

private:
    std::map<std::string, std::vector<Behaviour>> m_behaviours;
    std::map<std::string, std::size_t> m_calls;
};

} // namespace Platform::StandIn
