#pragma once

#include <cstdint>
#include <gio/gio.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Auditrelayd {

constexpr std::size_t MaxGroups = 256;
constexpr std::size_t MaxPathText = 4095;
constexpr std::size_t MaxUuidText = 38;
constexpr const char *Unknown = "<UNKNOWN>";

/// The process an event comes from, as recorded with it.
struct proc_info {
    std::int32_t pid = -1;
    std::int32_t ppid = -1;
    std::uint32_t ruid = 0xFFFFFFFFu, euid = 0xFFFFFFFFu, suid = 0xFFFFFFFFu, fsuid = 0xFFFFFFFFu;
    std::uint32_t rgid = 0xFFFFFFFFu, egid = 0xFFFFFFFFu, sgid = 0xFFFFFFFFu, fsgid = 0xFFFFFFFFu;
    std::vector<std::uint32_t> groups;
    std::uint64_t cap_effective = ~std::uint64_t(0);
    std::string exe = Unknown;
    std::string security_context = Unknown;
    std::string cur_user_uuid = Unknown;
};

/// Who may record an event: the ids the bus or the kernel vouches for, never ones read from /proc.
struct SenderIdentity {
    std::uint32_t ruid = 0xFFFFFFFFu;
    std::uint32_t euid = 0xFFFFFFFFu;
    std::vector<std::uint32_t> gids;

    /// The calling process's own ids.
    static SenderIdentity self();
};

/// Fills `info` from /proc for the pid (and, with `followParent`, for the program that ran the
/// command-line client or dbus-send); false when the process cannot be read or a sandboxed caller
/// cannot be identified (the invocation is then answered with the error).
bool collect_proc_info(GDBusMethodInvocation *invocation, pid_t pid, proc_info &info, bool followParent,
                       bool *answered = nullptr);

/// The caller's pid and uid from the bus (-1 when unknown), and its groups when the bus has them.
bool get_peer_credentials(GDBusMethodInvocation *invocation, std::int32_t *pid, std::int32_t *uid,
                          std::vector<std::uint32_t> *gids = nullptr);

/// The process's own path as the daemon and the client know it.
constexpr const char *DaemonPath = "/usr/sbin/auditrelayd";

/// Cuts the text at a character boundary so that it has at most `maxBytes` bytes, after making it
/// valid UTF-8.
std::string valid_utf8_prefix(const std::string &text, std::size_t maxBytes);

} // namespace Auditrelayd
