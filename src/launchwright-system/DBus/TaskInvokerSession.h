#pragma once

#include "DBus/Types.h"

#include <QDBusContext>
#include <QObject>
#include <functional>

namespace DBus {

class TaskInvokerSessionPrivate;

/// The system side's session of one task type: starts and stops the tasks as systemd units through
/// the system task manager and publishes the running ones of its type.
class TaskInvokerSession : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ru.zyl.Launchwright.TaskInvokerSession1")
    Q_PROPERTY(QVector<Launchwright::AvailableTask> AvailableTasks READ availableTasks NOTIFY availableTasksChanged)
    Q_PROPERTY(QVector<Launchwright::ActiveTask> ActiveTasks READ activeTasks NOTIFY activeTasksChanged)

public:
    explicit TaskInvokerSession(const QString &taskType, QObject *parent = nullptr);
    ~TaskInvokerSession() override;

    /// Sessions of every task type, the system side's and the user's, are served below this path.
    static QString pathPrefix();

    QVector<Launchwright::AvailableTask> availableTasks() const;
    QVector<Launchwright::ActiveTask> activeTasks() const;

signals:
    void activeTasksChanged();
    void availableTasksChanged();
    void sessionClosed();

public slots:
    /// Answers 0 once systemd has accepted the start job, or the task manager's error.
    int Start(const QString &fullTaskId, const QVariantMap &startupInfo, const QVariantMap &hints);
    /// Answers 0 once systemd has accepted the stop job, or the task manager's error.
    void Stop(const QString &fullTaskId);
    void CloseSession();

private:
    /// Only root and the privileged group run system tasks: delays the reply to the call and runs
    /// `work` once its caller is admitted; anyone else gets AccessDenied.
    void whenAdmitted(std::function<void(const QDBusMessage &call, const QDBusConnection &bus)> work);

    friend class TaskInvokerSessionPrivate;
    TaskInvokerSessionPrivate *const d;
};

} // namespace DBus
