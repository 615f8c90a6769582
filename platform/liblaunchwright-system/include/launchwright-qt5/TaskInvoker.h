#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>

namespace Launchwright {

/// The outcome of a call to the runtime manager; converts to true when the call failed.
struct Error {
    int code = 0;
    QString message;

    explicit operator bool() const { return code != 0 || !message.isEmpty(); }
};

/// Lets a privileged service run applications' background tasks of one task type: registers it as
/// the type's invoker with the runtime manager, mirrors the declared and running tasks, starts tasks.
class TaskInvoker : public QObject {
    Q_OBJECT

public:
    enum BusType { SessionBus = 0, SystemBus = 1 };

    /// A declared task: its full id (application id, ".task_", task name) and its properties.
    struct AvailableTask {
        QString id;
        QVariantMap properties;
    };
    /// A running task: its full id and its process.
    struct ActiveTask {
        QString id;
        qint32 pid = 0;
        QVariantMap details;
    };

    /// What a task is started with: its parameters and environment entries.
    class StartupInfo {
    public:
        void setParams(const QStringList &params) { m_map.insert(QStringLiteral("Params"), params); }
        void setEnvironment(const QStringList &environment) { m_map.insert(QStringLiteral("Environment"), environment); }
        QVariantMap toMap() const { return m_map; }

    private:
        QVariantMap m_map;
    };

    /// How the runtime manager treats a started task.
    class Hints {
    public:
        void setMaximumRunningTime(int seconds) { m_map.insert(QStringLiteral("MaximumRunningTime"), seconds); }
        void setPermissions(const QStringList &permissions) { m_map.insert(QStringLiteral("Permissions"), permissions); }
        QVariantMap toMap() const { return m_map; }

    private:
        QVariantMap m_map;
    };

    using ReadyCallback = std::function<void(const Error &)>;
    using StartCallback = std::function<void(int pid, const Error &)>;

    TaskInvoker(BusType bus, const QString &taskType, QObject *parent = nullptr);
    /// Registers with the runtime manager reached on `bus`.
    TaskInvoker(const QDBusConnection &bus, const QString &taskType, QObject *parent = nullptr);
    ~TaskInvoker() override;

    /// Runs `callback` once the registration has succeeded or failed; at once when it already has.
    void onReady(ReadyCallback callback);
    QList<AvailableTask> availableTasks() const;
    QList<ActiveTask> activeTasks() const;
    void start(const QString &fullTaskId, const StartupInfo &startupInfo, const Hints &hints, StartCallback callback);

signals:
    void availableTasksChanged();
    void activeTasksChanged();

private slots:
    void sessionPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

private:
    void registered(const QString &sessionPath, const QVariantMap &properties);
    void finishRegistration(const Error &error);
    void refresh();

    QDBusConnection m_bus;
    QString m_sessionPath;
    bool m_done = false;
    Error m_error;
    QList<ReadyCallback> m_readyCallbacks;
    QList<AvailableTask> m_available;
    QList<ActiveTask> m_active;
};

} // namespace Launchwright
