#pragma once

#include "Core/ApplicationRegistry.h"
#include "Core/ApplicationTaskId.h"
#include "Core/SystemdProxy.h"
#include "Core/TaskManager.h"

#include <QMap>
#include <QObject>

namespace Core {

class TaskManagerPrivate : public QObject {
    Q_OBJECT

public:
    explicit TaskManagerPrivate(TaskManager *q);

    // The files of one system task.
    static QString unitName(const ApplicationTaskId &taskId);
    static QString unitFilePath(const ApplicationTaskId &taskId);
    /// Creates the policy directory, also before a removal.
    static QString dbusPolicyFilePath(const ApplicationTaskId &taskId);
    static QString taskIdFromUnitName(const QString &unitName);
    static bool removeUnitFile(const ApplicationTaskId &taskId);
    static bool removeDBusPolicy(const ApplicationTaskId &taskId);
    static Error buildUnitProperties(QVariantMap &properties, const ApplicationRegistry::TaskInfo &task,
                                     const QVariantMap &startupInfo, const QVariantMap &hints);
    static bool writeUnitFile(const ApplicationTaskId &taskId, const QVariantMap &properties);
    static bool writeDBusPolicy(const ApplicationTaskId &taskId, const QString &busName, const QString &user);

    void start(const ApplicationTaskId &taskId, const QVariantMap &startupInfo, const QVariantMap &hints,
               TaskManager::Completion completion);
    void stop(const ApplicationTaskId &taskId, TaskManager::Completion completion);
    TaskManager::SystemTask &systemTask(const QString &unitName);
    void addUnit(const SystemdProxy::Unit &unit);
    void addUnitFile(const SystemdProxy::UnitFileStatus &file);
    void initialReplyArrived();
    void updateUnitProperties(const QString &unitName, const QVariantMap &changed);
    void scheduleSystemTasksChanged();
    static qint32 taskState(const QString &activeState, const QString &subState);

    Q_INVOKABLE void emitSystemTasksChanged();

    TaskManager *const q;
    SystemdProxy proxy;
    QMap<QString, TaskManager::SystemTask> tasks;
    bool emitQueued = false;
    int pendingReplies = 0;
    QList<std::function<void()>> readyCallbacks;
};

} // namespace Core
