#pragma once

#include "Core/Error.h"

#include <QList>
#include <QObject>
#include <QVariantMap>
#include <functional>

namespace Core {

class TaskManagerPrivate;

/// The process-wide owner of the applications' system tasks: runs each as a systemd unit (with a
/// D-Bus policy when it owns a name), and keeps the units' running state from systemd's signals.
class TaskManager : public QObject {
    Q_OBJECT

public:
    /// What the task manager knows of one system-task unit.
    struct SystemTask {
        QString fullTaskId;
        QString type; ///< the declared type; empty when the registry does not know the task
        bool enabled = false;
        qint32 state = 0; ///< 0 not yet known, 1 not running, 2 running
        qint32 pid = -1;
    };
    /// Called exactly once; success means systemd has queued the job.
    using Completion = std::function<void(const Error &error)>;

    /// Created on first use, which starts reading systemd's units.
    static TaskManager *instance();
    ~TaskManager() override;

    void startTask(const QString &fullTaskId, const QVariantMap &startupInfo, const QVariantMap &hints,
                   Completion completion);
    void stopTask(const QString &fullTaskId, Completion completion);
    /// Stops every known system task of the application; does not wait for systemd.
    bool cleanupUninstalledApplication(const QString &applicationId);
    /// Copies of the records in ascending task-id order.
    QList<SystemTask> systemTasks() const;
    /// Runs `callback` once systemd's unit and unit-file listings have both been answered.
    void callWhenReady(std::function<void()> callback);

signals:
    /// Queued and coalesced: one signal per event-loop turn however many records changed.
    void systemTasksChanged();

private:
    TaskManager();

    friend class TaskManagerPrivate;
    TaskManagerPrivate *const d;
};

} // namespace Core
