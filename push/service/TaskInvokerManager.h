#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QSharedPointer>
#include <functional>

class QDBusServiceWatcher;

namespace Launchwright {
class TaskInvoker;
}

/// The daemon's link to the runtime manager for applications' push tasks: mirrors which applications
/// declare one and which of those run, and starts them.
class TaskInvokerManager : public QObject {
    Q_OBJECT

public:
    using InvokerFactory = std::function<QSharedPointer<Launchwright::TaskInvoker>()>;

    explicit TaskInvokerManager(QObject *parent = nullptr);
    /// Watches the user's runtime manager on `bus` and makes invokers through `makeInvoker`.
    TaskInvokerManager(const QDBusConnection &bus, InvokerFactory makeInvoker, QObject *parent = nullptr);
    ~TaskInvokerManager() override;

    /// The application id of a full task id (application id, ".task_", task name); empty when the id
    /// does not have exactly that form.
    static QString applicationIdFromTaskId(const QString &fullTaskId);

public slots:
    void activeTasksChanged();
    void availableTasksChanged();
    void serviceOwnerChanges(const QString &service, const QString &oldOwner, const QString &newOwner);

    virtual void initialize();
    virtual bool hasTask(const QString &applicationId) const;
    virtual bool isTaskActive(const QString &applicationId) const;
    virtual void startTask(const QString &applicationId);

private:
    InvokerFactory m_makeInvoker;
    bool m_ready = false;
    QDBusServiceWatcher *m_watcher;
    QSharedPointer<Launchwright::TaskInvoker> m_invoker;
    QHash<QString, QString> m_availableTasks;
    QHash<QString, qint32> m_activeTasks;
};
