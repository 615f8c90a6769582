#pragma once

#include "Core/TaskManager.h"
#include "DBus/Types.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

namespace DBus {

class TaskInvokerSession;

class TaskInvokerSessionPrivate : public QObject {
    Q_OBJECT

public:
    TaskInvokerSessionPrivate(const QString &taskType, TaskInvokerSession *q);

    void updateActiveTasks(const QList<Core::TaskManager::SystemTask> &records);
    /// Answers the kept call with the int 0 or with the error, whenever the task manager completes.
    static Core::TaskManager::Completion replyTo(const QDBusMessage &message, const QDBusConnection &connection);

    QDBusConnection bus;
    const QString taskType;
    QVector<Launchwright::ActiveTask> activeTasks;
    TaskInvokerSession *const q;
};

} // namespace DBus
