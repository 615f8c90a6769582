#pragma once

#include "DBus/Context.h"

#include <QDBusObjectPath>
#include <QString>
#include <QVariantMap>
#include <memory>

namespace DBus {

class TaskInvokerPrivate;

/// "ru.zyl.Launchwright.TaskInvoker1": hands privileged services the session of a task type, one per
/// type for the whole process; one object on both buses.
class TaskInvoker : public Context {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ru.zyl.Launchwright.TaskInvoker1")
public:
    explicit TaskInvoker(QObject *parent = nullptr);
    ~TaskInvoker() override;

public slots:
    /// The type's session path, exported on the caller's bus, and its "ActiveTasks" and
    /// "AvailableTasks" as they are now.
    void RegisterInvoker(const QString &taskType, QDBusObjectPath &sessionPath, QVariantMap &properties);

private:
    std::unique_ptr<TaskInvokerPrivate> d;
};

} // namespace DBus
