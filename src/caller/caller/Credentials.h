#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Caller {

/// The uid of a caller nobody vouched for; never a real user's.
constexpr uid_t InvalidUid = static_cast<uid_t>(-1);

/// What a bus daemon (GetConnectionCredentials) or the kernel (SO_PEERCRED) reports about the
/// process that made a connection. The kernel takes these when the connection is made: the
/// process may have run another program since, or ended and left its id to another process.
struct Credentials {
    /// The process id; 0 when none was reported.
    pid_t pid = 0;
    /// The effective uid at the time of connecting.
    uid_t uid = InvalidUid;
    /// The groups at the time of connecting, when the reporter gives them.
    std::optional<std::vector<gid_t>> groups;
    /// The security label at the time of connecting, when the reporter gives one.
    std::string securityLabel;
    /// The boot clock (CLOCK_BOOTTIME) when the report came: the reported process started before.
    std::optional<std::chrono::nanoseconds> reportedAt;

    /// The boot clock now, for `reportedAt`.
    static std::chrono::nanoseconds bootClock();
    /// What the kernel reports for the peer of a connected Unix socket (SO_PEERCRED, with the
    /// groups and label where it has them); none when it reports nothing.
    static std::optional<Credentials> ofSocket(int fd);
};

} // namespace Caller
