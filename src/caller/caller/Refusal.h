#pragma once

#include <string_view>

namespace Caller {

/// Why the facts of a connection's process are withheld.
enum class Refusal {
    None,
    /// The reporter gave no process id.
    NoProcessId,
    /// No process has the id any more.
    NoSuchProcess,
    /// The process's files could not be read or made no sense.
    Unreadable,
    /// The process with the id started after the report or changed while it was read: another
    /// process took the id of the one that connected.
    ProcessIdReused,
    /// The process with the id runs as another user than the one reported: another process, or
    /// the connecting one after changing its user.
    UserDiffers,
};

/// A few words on the refusal, for log lines.
std::string_view describe(Refusal refusal);

} // namespace Caller
