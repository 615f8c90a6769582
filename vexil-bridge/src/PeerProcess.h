#pragma once

#include <QString>
#include <optional>
#include <sys/types.h>

/// What the process file system tells of a process that the bridge judges: the peer of a driver's
/// connection, or a process that runs an application's program.
struct ProcessFacts {
    uid_t effectiveUid = 0;
    /// The program it runs; one replaced on disk since it started counts as that program.
    QString executable;
    /// Clock ticks after boot at which it started.
    qulonglong startTicks = 0;
};

namespace PeerProcess {

/// The facts of process `pid` under `procRoot`; none when it is gone or they cannot be read whole.
std::optional<ProcessFacts> read(const QString &procRoot, pid_t pid);
/// Whether some process under `procRoot` runs `program` with root's rights.
bool programRunsAsRoot(const QString &procRoot, const QString &program);
/// The clock ticks after boot, as start times count them: a process that started later than a
/// connection was made is not the one that made it, whatever its id.
qulonglong ticksNow();

} // namespace PeerProcess
