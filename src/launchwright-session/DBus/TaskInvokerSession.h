#pragma once

#include "DBus/Context.h"
#include "DBus/Types.h"

#include <QString>
#include <QVariantMap>
#include <QVector>
#include <memory>

namespace DBus {

class TaskInvokerSessionPrivate;

/// "ru.zyl.Launchwright.TaskInvokerSession1": what a privileged service sees and runs of one task type;
/// its lists are read afresh on every access.
class TaskInvokerSession : public Context {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ru.zyl.Launchwright.TaskInvokerSession1")
    Q_PROPERTY(QVector<Launchwright::AvailableTask> AvailableTasks READ availableTasks NOTIFY availableTasksChanged)
    Q_PROPERTY(QVector<Launchwright::ActiveTask> ActiveTasks READ activeTasks NOTIFY activeTasksChanged)
public:
    TaskInvokerSession(const QString &taskType, QObject *parent);
    ~TaskInvokerSession() override;

    /// The declared tasks of the type with their "Permissions" and "Conditions".
    QVector<Launchwright::AvailableTask> availableTasks() const;
    /// The running tasks of the type, in the controller's order.
    QVector<Launchwright::ActiveTask> activeTasks() const;

signals:
    void availableTasksChanged();
    void activeTasksChanged();

public slots:
    /// The started task's pid, or 0 when the task manager holds it back until its conditions hold.
    qint32 Start(const QString &fullTaskId, const QVariantMap &startupInfo, const QVariantMap &hints);
    /// Also drops the task from the user's automatically started tasks.
    void Stop(const QString &fullTaskId);

private:
    std::unique_ptr<TaskInvokerSessionPrivate> d;
};

} // namespace DBus
