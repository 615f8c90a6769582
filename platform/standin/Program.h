#pragma once

#include "standin/Host.h"

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace Platform::StandIn {

/// Which bus a stand-in program connects to when its command line names none.
enum class Bus { System, Session };

/// What one stand-in program serves.
struct ProgramSpec {
    std::string name; ///< the program's name, for usage and log lines
    Bus defaultBus = Bus::System;
    std::set<std::string> serviceKeys; ///< configuration keys of the service besides "record" and "methods"
    /// The name to own on the bus, which may come from the configuration.
    std::function<std::string(const Settings &)> busName;
    /// Exports the service's object; the returned owner keeps it alive until the program ends.
    std::function<std::shared_ptr<void>(const Host &)> makeService;
};

/// The whole life of a stand-in program: `--config <file>`, `--system`, `--session` or
/// `--address <address>`; exports the service, owns its name and serves until SIGTERM or SIGINT,
/// then exits 0. A bad command line exits 2, any failure to start 1.
int runProgram(int argc, char **argv, const ProgramSpec &spec);

/// Blocks SIGTERM and SIGINT in the calling thread (and the threads it starts later) and returns a
/// descriptor that becomes readable when one arrives; throws std::runtime_error when it cannot.
int blockStopSignals();

} // namespace Platform::StandIn
