#pragma once

#include "caller/Identity.h"

#include <string>

namespace Caller {

/// The launcher's boosters: a booster becomes the application it is handed without running another
/// program, and the launcher names the application in the booster's cgroup line.
inline constexpr const char *BoosterPrefix = "/usr/libexec/spawnhubd/booster-";
inline constexpr const char *BoosterCgroupMark = "name=booster:/";

/// The program of the application that a caller is, for rules that admit an application by its
/// program: the sandbox's word for a sandboxed caller; else what its process runs, a booster's
/// application by its cgroup line (read with ReadOptions::cgroups), a script by its script, a
/// program replaced by an upgrade by its path. Empty when none is known. An unsandboxed process of
/// the user can make itself look like any of these: it is that user, and the sandbox is the boundary.
std::string applicationProgram(const Identity &identity);

} // namespace Caller
