#pragma once

// The process file system's files of one process, read and parsed; only Identity uses them, so that
// no facts leave the library without its checks.

#include "caller/ProcessFacts.h"
#include "caller/Refusal.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Caller::ProcFiles {

/// What was read of one process.
struct Read {
    std::optional<ProcessFacts> facts;
    Refusal refusal = Refusal::None;
    std::string reason;
};

/// The start time and uids of the process with the id, read from its "stat" and "status" files.
struct Stamp {
    std::uint64_t startTime = 0;
    Ids uids;
};

/// The stamp, or why there is none.
Read stamp(pid_t pid, const std::string &procRoot, Stamp &stamp);

/// Every fact of the process with the id; the files are read between two readings of its start
/// time, and a change between them refuses them.
Read facts(pid_t pid, const ReadOptions &options);

/// The clock ticks per second that start times count in.
std::uint64_t ticksPerSecond();

} // namespace Caller::ProcFiles
