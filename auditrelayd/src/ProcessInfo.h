#pragma once

#include "caller/Identity.h"

#include <cstdint>
#include <gio/gio.h>
#include <optional>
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

/// The recorded fields of the process an identity describes: its facts when they are that
/// process's own, else only the reported pid and uid, with the program left "<UNKNOWN>": the facts
/// of another process that took the pid are never recorded as the caller's.
proc_info process_fields(const Caller::Identity &identity);

/// The fields an event records for the caller that `identity` describes, with the rules of the
/// recorded program applied: an application started through the booster is named by its first
/// argument, and with `followParent` an event sent by the command-line client or by dbus-send is
/// the program's that ran it. `sandboxProxy` learns whether the program is a sandbox proxy, whose
/// application is still to be asked for.
proc_info describe_caller(const Caller::Identity &identity, bool followParent, bool *sandboxProxy = nullptr);

/// Fills `info` with the fields of the process the credentials report (the daemon's own, a process
/// the kernel's audit record names), read now; false, with `info` unchanged, when that process's
/// facts cannot be had.
bool collect_proc_info(const Caller::Credentials &credentials, proc_info &info, bool followParent);

/// The credentials of this process, reported now.
Caller::Credentials own_credentials();

/// Asks the sandbox proxy behind `sender` which application it serves, without waiting; the answer
/// comes to `done` unless `cancellable` is cancelled first. Without an answer within the sandbox's
/// time (a second) the event is recorded as /proc describes the proxy.
void ask_sandbox_proxy(GDBusConnection *connection, const char *sender, GCancellable *cancellable,
                       GAsyncReadyCallback done, gpointer data);

/// The result of `ask_sandbox_proxy`: the application's path, or nothing with `error` set (a
/// time-out shows as G_IO_ERROR_TIMED_OUT) after the warning.
std::optional<std::string> sandbox_answer(GDBusConnection *connection, GAsyncResult *result, GError **error);

/// The process's own path as the daemon and the client know it.
constexpr const char *DaemonPath = "/usr/sbin/auditrelayd";

/// Cuts the text at a character boundary so that it has at most `maxBytes` bytes, after making it
/// valid UTF-8.
std::string valid_utf8_prefix(const std::string &text, std::size_t maxBytes);

} // namespace Auditrelayd
