#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Caller {

/// Where a process's facts are read, and which of the optional ones.
struct ReadOptions {
    /// The process file system; a scratch root's copy in tests.
    std::string procRoot = "/proc";
    /// Also the process's control-group lines.
    bool cgroups = false;
};

/// How `ProcessFacts::program` names the program of a script.
enum class Scripts {
    /// As the kernel does: the interpreter.
    AsInterpreter,
    /// By the script the interpreter runs, when the command line is exactly what the kernel makes of
    /// that script's "#!" line. A process can write its own command line, so this is the program it
    /// says it runs: only for rules that take a process of the user for that user.
    ByScriptArgument,
};

/// The four ids of one kind that a process holds.
struct Ids {
    std::uint32_t real = UINT32_MAX;
    std::uint32_t effective = UINT32_MAX;
    std::uint32_t saved = UINT32_MAX;
    std::uint32_t filesystem = UINT32_MAX;
};

/// One process as the process file system shows it at one moment.
struct ProcessFacts {
    pid_t pid = 0;
    pid_t parentPid = 0;
    Ids uids;
    Ids gids;
    /// The supplementary groups.
    std::vector<gid_t> groups;
    std::uint64_t effectiveCapabilities = 0;
    /// The kernel's short name of the process (at most 15 bytes, set by the process itself).
    std::string name;
    /// The program file the process runs; empty when it cannot be read (another user's process
    /// for an unprivileged reader, a kernel thread, a process that is ending).
    std::string executable;
    /// The program file was deleted or replaced since it started, typically by an upgrade:
    /// `executable` is the path it had.
    bool executableReplaced = false;
    /// The arguments, the program's name as given first; the process may have rewritten them.
    std::vector<std::string> commandLine;
    /// The command line was longer than what is read of it.
    bool commandLineCut = false;
    /// The control-group lines, when asked for.
    std::vector<std::string> cgroups;
    /// When the process started, in clock ticks after boot: with the pid, it names one process.
    std::uint64_t startTime = 0;

    /// The program the process runs: the executable, or for a script by `scripts`.
    std::string program(Scripts scripts = Scripts::AsInterpreter) const;
    /// Whether the effective group or a supplementary group is `gid`.
    bool inGroup(gid_t gid) const;
};

} // namespace Caller
