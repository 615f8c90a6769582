#pragma once

#include "caller/ProcessFacts.h"
#include "caller/Sandbox.h"

#include <chrono>
#include <string>

namespace Caller {

/// What a bus library's adapter reads of its callers.
struct BusOptions {
    ReadOptions read;
    /// Also ask the sandbox's proxy which application it serves, when a connection is the proxy's.
    bool askSandbox = false;
    std::string sandboxProxy = Sandbox::ProxyProgram;
    std::chrono::milliseconds sandboxTimeout = Sandbox::Timeout;
};

} // namespace Caller
