#pragma once

#include <QObject>
#include <sys/types.h>

namespace Core {

/// Reaps the runtime manager's children on the tracker's thread and reports every exit.
class TrackerWorker : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /// Waits for children until none is left.
    Q_INVOKABLE void waitForChildren();

signals:
    void processExited(pid_t pid, int exitStatus);
};

} // namespace Core
