#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace TestSupport {

/// The outcome of a program run to its end.
struct ProcessResult {
    int exitCode = -1;  ///< exit status, or 128 + signal number when killed
    std::string out;
    std::string err;
};

/// How a program is run: environment changes, standard input, working directory, time limit.
struct ProcessOptions {
    std::map<std::string, std::optional<std::string>> env;  ///< set (value) or unset (nullopt)
    std::string input;
    std::string workingDirectory;
    std::chrono::milliseconds timeout{std::chrono::seconds(120)};
    bool newSession = false;  ///< a started program leads a session of its own (no controlling terminal)
    bool endWithParent = false;  ///< a started program gets SIGTERM when the test process ends, even by a crash
};

/// Runs and starts programs for tests, without a shell.
class Process {
public:
    using Options = ProcessOptions;

    /// Runs argv[0] (looked up in PATH) to its end and collects its output.
    static ProcessResult run(const std::vector<std::string> &argv, const Options &options);
    static ProcessResult run(const std::vector<std::string> &argv);

    /// Starts a program in the background; its output goes to the given files (or is inherited).
    explicit Process(const std::vector<std::string> &argv, const Options &options = {},
                     const std::string &stdoutFile = {}, const std::string &stderrFile = {});
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    /// Sends SIGTERM, then SIGKILL after a grace period, and reaps the child.
    ~Process();

    pid_t pid() const { return m_pid; }
    bool running();
    /// Sends a signal and waits for the end; returns the exit code as in ProcessResult.
    int stop(int signal, std::chrono::milliseconds grace = std::chrono::seconds(5));
    /// Waits for the end; returns the exit code, or nullopt on time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout);

private:
    pid_t m_pid = -1;
    std::optional<int> m_exitCode;
};

/// A size of the process's status file ("VmRSS", "VmHWM"), in KiB; none when the process or the
/// field is not there.
std::optional<long> processStatusKiB(pid_t pid, const std::string &field);

}  // namespace TestSupport
