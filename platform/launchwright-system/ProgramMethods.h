#pragma once

#include "standin/Script.h"

#include <map>
#include <string>

namespace Platform {

/// Every method that this program's "methods" configuration may script: its objects share the key,
/// so each must accept the others' methods too.
inline std::map<std::string, StandIn::ReplyType> launchwrightMethods()
{
    using StandIn::ReplyType;
    return {{"PreventLaunch", ReplyType::None},   {"AllowLaunch", ReplyType::None},
            {"Terminate", ReplyType::None},       {"WaitForNotRunning", ReplyType::None},
            {"RegisterInvoker", ReplyType::None}, {"Start", ReplyType::Any}};
}

} // namespace Platform
