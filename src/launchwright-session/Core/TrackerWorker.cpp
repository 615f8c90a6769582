#include "Core/TrackerWorker.h"

#include <QDebug>
#include <cerrno>
#include <sys/wait.h>

namespace Core {

void TrackerWorker::waitForChildren()
{
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR)
                continue;
            if (errno != ECHILD)
                qWarning() << "waitpid returned error" << errno;
            return;
        }
        // Logged before the exit is reported, so the line precedes whatever the report sets off.
        if (WIFEXITED(status))
            qDebug() << "Process" << pid << "exited with status" << WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            qDebug() << "Process" << pid << "killed by signal" << WTERMSIG(status);
        else
            qWarning() << "Unexpected status change" << status << "from process" << pid;
        emit processExited(pid, status);
    }
}

} // namespace Core
