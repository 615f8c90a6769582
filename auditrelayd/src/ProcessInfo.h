#pragma once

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

/// The /proc files of one process. Kept, it holds them open, so that reading them again opens
/// nothing and never reads another process that got the same pid; otherwise each read opens
/// the file by its pid.
class ProcessFiles {
public:
    ProcessFiles() = default;
    ProcessFiles(pid_t pid, bool keep);
    ProcessFiles(ProcessFiles &&other) noexcept;
    ProcessFiles &operator=(ProcessFiles &&other) noexcept;
    ProcessFiles(const ProcessFiles &) = delete;
    ProcessFiles &operator=(const ProcessFiles &) = delete;
    ~ProcessFiles();

    pid_t pid() const { return m_pid; }
    bool kept() const { return m_keep; }
    /// The status text (at most 1 MiB - 1 bytes); false with errno when it cannot be read.
    bool status(std::string &text);
    /// The first command-line argument; false with errno when it cannot be read.
    bool firstArgument(std::string &text);

private:
    bool read(const char *name, int &fd, std::size_t limit, std::string &text);
    void close();

    pid_t m_pid = -1;
    bool m_keep = false;
    int m_status = -1;
    int m_cmdline = -1;
};

/// Where the sandbox step of `collect_process` stands for one event.
struct SandboxStep {
    bool asked = false;               ///< the sender is a sandbox proxy: its application must be named
    const std::string *exe = nullptr; ///< the application the proxy named, once known
    bool useProcess = false;          ///< the proxy gave no answer in time: /proc tells
};

/// Steps of `collect_proc_info` through the given files (the parent's reopened when the parent
/// rule needs another pid). Returns false when the process cannot be read; stops early with
/// `sandbox.asked` set when the sender is a sandbox proxy whose answer is not given yet.
bool collect_process(ProcessFiles &files, ProcessFiles &parentFiles, pid_t pid, proc_info &info, bool followParent,
                     SandboxStep *sandbox);

/// Fills `info` from /proc for the pid (and, with `followParent`, for the program that ran the
/// command-line client or dbus-send); false when the process cannot be read.
bool collect_proc_info(pid_t pid, proc_info &info, bool followParent);

/// How long a sandbox proxy has to name its application; without an answer by then the event
/// is recorded as /proc describes the proxy.
constexpr int IdentifyTimeoutMs = 1000;

/// Asks the sandbox proxy behind `sender` which application it serves, without waiting; the answer
/// comes to `done` unless `cancellable` is cancelled first.
void ask_sandbox_proxy(GDBusConnection *connection, const char *sender, GCancellable *cancellable,
                       GAsyncReadyCallback done, gpointer data);

/// The result of `ask_sandbox_proxy`: the application's path, or nothing with `error` set (a
/// time-out shows as G_IO_ERROR_TIMED_OUT) after the warning.
std::optional<std::string> sandbox_answer(GDBusConnection *connection, GAsyncResult *result, GError **error);

/// The caller's pid and uid from the bus (-1 when unknown), and its groups when the bus has them.
bool get_peer_credentials(GDBusMethodInvocation *invocation, std::int32_t *pid, std::int32_t *uid,
                          std::vector<std::uint32_t> *gids = nullptr);

/// The same from the reply to GetConnectionCredentials.
void read_peer_credentials(GVariant *reply, std::int32_t *pid, std::int32_t *uid, std::vector<std::uint32_t> *gids);

/// The process's own path as the daemon and the client know it.
constexpr const char *DaemonPath = "/usr/sbin/auditrelayd";

/// Cuts the text at a character boundary so that it has at most `maxBytes` bytes, after making it
/// valid UTF-8.
std::string valid_utf8_prefix(const std::string &text, std::size_t maxBytes);

} // namespace Auditrelayd
