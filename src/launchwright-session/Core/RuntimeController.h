#pragma once
#include "Core/ApplicationId.h"
#include "Core/ApplicationInstanceId.h"
#include "Core/ApplicationTaskId.h"
#include "Core/Error.h"
#include "DebugParams.h"
#include "Process.h"
#include "TaskLauncher.h"
#include <QObject>
#include <QUrl>
#include <QVariantMap>
#include <QVector>
#include <functional>
#include <memory>

namespace Core {

class RuntimeControllerPrivate;

/// Why a hidden client is let run for a while; a notification is the only reason.
enum class UnfreezeReason { Notification = 0 };

using StartApplicationCb = std::function<void(const ApplicationInstanceId &, const Error &)>;

/// Knows every running application instance and task of the user: starts, stops and reports them.
class RuntimeController : public QObject {
    Q_OBJECT
public:
    static RuntimeController *instance();
    ~RuntimeController() override;

    /// The callback runs once: refused, failed, or registered; possibly before the call returns.
    void startApplication(const ApplicationId &applicationId, const DebugParams &debug, const QVariantMap &hints,
                          QList<QUrl> uris, const InvocationContext &context, const StartApplicationCb &callback);
    void startApplication(const ApplicationId &applicationId, const QVariantMap &hints, QList<QUrl> uris,
                          const InvocationContext &context, const StartApplicationCb &callback);
    /// Synchronous: code 0 when the task was started or already runs.
    Error startTask(const ApplicationTaskId &taskId, const TaskStartupInfo &startupInfo,
                    const InvocationContext &context);
    Error terminateApplication(const ApplicationInstanceId &instanceId, StopReason reason);
    Error terminateTask(const ApplicationTaskId &taskId, StopReason reason);
    Error terminateAllInstances(const ApplicationId &applicationId, StopReason reason);
    /// SIGKILL to every process group, without waiting.
    void killAll();
    Error updateWindowStatus(const ApplicationInstanceId &instanceId, int active, int inactive, int hidden);
    ApplicationRecord applicationRecord(const ApplicationId &applicationId) const;
    TaskRecord taskRecord(const ApplicationTaskId &taskId) const;
    ApplicationState applicationState(const QString &processId) const;
    QVector<ApplicationRecord> runningApplications() const;
    QVector<TaskRecord> runningTasks() const;
    bool isApplicationRunning(const QString &applicationId) const;
    void preventLaunch(const ApplicationId &applicationId);
    void allowLaunch(const ApplicationId &applicationId);
    void waitForNotRunning(const ApplicationId &applicationId, const std::function<void()> &callback);
    void callWhenInitialized(const std::function<void()> &callback);
    int killTimeout() const;
    /// Lets a hidden application run for the unfreeze time-out, then puts its state's settings back.
    void letClientRun(const QString &processId, UnfreezeReason reason);

signals:
    void applicationStarted(const Core::ApplicationRecord &appRecord);
    void applicationTerminated(const QString &appId, pid_t pid, int exitStatus, Core::StopReason reason);
    void applicationStateChanged(const QString &appId, Core::ApplicationState state);
    void taskStarted(const QString &fullTaskId, pid_t pid, const Core::InvocationContext &context);
    void taskTerminated(const QString &fullTaskId, pid_t pid, int exitStatus, Core::StopReason reason);
    void taskStateChanged(const QString &fullTaskId, Core::ApplicationState state);
    void processSelectedByOom(const QString &processId);

private:
    RuntimeController();
    std::unique_ptr<RuntimeControllerPrivate> d;
    friend class RuntimeControllerPrivate;
};

} // namespace Core
