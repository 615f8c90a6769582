#pragma once

#include <string>
#include <vector>

namespace Platform::StandIn {

/// Starts the program `argv[0]` (a path) with `argv` and the environment `environment` ("NAME=value"
/// entries) in a session of its own, detached: the caller never waits for it, and init adopts it.
/// The program starts with no signal blocked, whatever the caller blocks (stand-ins block their
/// stop signals to read them from a descriptor). False when it could not be started.
bool startDetached(const std::vector<std::string> &argv, const std::vector<std::string> &environment);
/// The same in the caller's own environment.
bool startDetached(const std::vector<std::string> &argv);

} // namespace Platform::StandIn
