#pragma once

#include "support/Process.h"

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace TestSupport {

/// One method call that a caller sends many times over one connection.
struct BusFlood {
    std::string address;
    std::string destination;
    std::string path;
    std::string interface;
    std::string method;
    std::string signature;
    /// The arguments as a JSON list, read with the signature.
    std::string arguments = "[]";
    std::size_t count = 1;
    std::size_t inFlight = 32;
};

/// Sends the calls as the user (with its own group and no others) and waits for every answer;
/// the output is a JSON object of the answers' error names, "ok" for a reply, with their counts
/// ({"ok": 3, "org.freedesktop.DBus.Error.AccessDenied": 2}).
ProcessResult sendFlood(const BusFlood &flood, uid_t user);

} // namespace TestSupport
