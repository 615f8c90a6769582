#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>
#include <sys/types.h>

namespace Core {

class ApplicationInstanceId;
class ApplicationTaskId;
class CGroupControllerPrivate;

/// The user's delegated cgroup (version 1) subtree: one directory per application instance and task,
/// and named groups of controller settings written into them.
class CGroupController : public QObject {
    Q_OBJECT
public:
    /// Controller file name ("cpu.shares") to the bytes written into it.
    using Settings = QHash<QString, QByteArray>;

    /// Starts the delegation once the event loop runs; ends the process when cgroups cannot be used.
    explicit CGroupController(QObject *parent = nullptr);
    ~CGroupController() override;

    bool setupApplication(const ApplicationInstanceId &instanceId, pid_t pid);
    bool setupTask(const ApplicationTaskId &taskId, pid_t pid, const Settings &settings);
    void removeApplication(const ApplicationInstanceId &instanceId);
    void removeTask(const ApplicationTaskId &taskId);
    void setSettings(const QString &name, const Settings &settings);
    /// False when no settings carry the name or one of them cannot be written.
    bool applySettings(const ApplicationInstanceId &instanceId, const QString &name);
    bool applyTaskSettings(const ApplicationTaskId &taskId, const QString &name);

    /// The processes in the same memory cgroup as `pid`.
    static QSet<pid_t> processesInSameGroup(pid_t pid);

signals:
    /// The user's subtree is delegated with every required controller.
    void initializationDone();

private:
    std::unique_ptr<CGroupControllerPrivate> d;
};

} // namespace Core
