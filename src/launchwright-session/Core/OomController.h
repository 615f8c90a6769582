#pragma once
#include <QString>
#include <memory>
#include <sys/types.h>

namespace Core {

class OomControllerPrivate;

/// Measures memory for the early OOM killer: the level from "/proc/meminfo" against the thresholds
/// of "oom.cfg" (read when created), the kernel's OOM scores and the member of a group to kill.
class OomController {
public:
    /// 0 none (unreadable or incomplete meminfo), 1 normal, 2 low, 3 critical.
    using MemoryLevel = int;

    OomController();
    OomController(const OomController &) = delete;
    OomController &operator=(const OomController &) = delete;
    virtual ~OomController();
    /// -100 for bit 0 of the flags (a debug start), and -100 more for bit 1.
    static int scoreAdjustment(int flags);
    int checkInterval() const;
    int lowMemoryCheckInterval() const;
    int unfreezeTimeout() const;

    MemoryLevel readMemoryLevel() const;
    /// The victim within the process's cgroup and the process's own OOM score and adjustment;
    /// false when a score cannot be read.
    bool readProcessScore(pid_t pid, pid_t *victim, int *score, int *adjustment) const;
    /// The member of the process's memory cgroup with the highest positive OOM score adjustment;
    /// the process itself when every member has the same.
    static pid_t selectProcessInGroup(pid_t pid);

private:
    std::unique_ptr<OomControllerPrivate> d;
};

} // namespace Core
