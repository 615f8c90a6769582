#pragma once

#include <QString>
#include <memory>
#include <sys/types.h>

namespace Core {

struct ChildIPC;
class ProcessSpawner;
class ProcessSetupPrivate;

/// One set-up step of a spawned child: the parent sends, the child (between fork and exec) applies,
/// in the same order.
class ProcessSetup {
public:
    explicit ProcessSetup(ProcessSpawner *spawner);
    ProcessSetup(const ProcessSetup &) = delete;
    ProcessSetup &operator=(const ProcessSetup &) = delete;
    virtual ~ProcessSetup();

    bool sendOomScore(pid_t pid, int score);
    bool sendJournalIdentifier(const QString &identifier);
    /// -1 keeps the child's own descriptor.
    bool sendOutputFds(int stdoutFd, int stderrFd);
    bool sendPriority(int niceLevel);
    /// Seconds of CPU time; negative for none.
    bool sendCpuLimit(int seconds);

    /// Drops the parent's privileges and makes the child a process-group leader; failures end it.
    static void applyIdsAndGroup(ChildIPC &ipc);
    static bool applyOomScore(ChildIPC &ipc);
    static void applyJournalOutput(ChildIPC &ipc);
    static bool applyOutputFds(ChildIPC &ipc);
    static bool applyPriority(ChildIPC &ipc);
    static bool applyCpuLimit(ChildIPC &ipc);

private:
    std::unique_ptr<ProcessSetupPrivate> d;
};

} // namespace Core
