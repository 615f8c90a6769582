#pragma once

#include <sys/types.h>

namespace Core {

class Process;

/// One tracked process the early OOM killer may pick, with what it read of the kernel's scores.
struct KillCandidate {
    Process *process;
    /// The member of the process's cgroup to kill when the whole process is not due.
    pid_t victim;
    int score;
    int adjustment;
    bool isApplication;

    /// Highest adjustment first; then tasks before applications, the application that left the
    /// foreground earliest (never active counts as earliest), the task with the highest score.
    static bool killsFirst(const KillCandidate &a, const KillCandidate &b);
};

} // namespace Core
