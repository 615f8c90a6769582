#pragma once
#include "Core/ApplicationId.h"
#include "Core/ApplicationInstanceId.h"
#include "Core/ApplicationLaunchData.h"
#include "Core/Error.h"
#include "DebugParams.h"
#include <QFile>
#include <QList>
#include <QObject>
#include <QUrl>
#include <QVariantMap>
#include <common/CallerLog.h>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace Core {

class CGroupController;
class Firejail;
class KestjailProxy;
class OomController;
class ProcessSpawner;

/// (instance id, pid, error): on failure an empty id and -1.
using LaunchDoneCb = std::function<void(const ApplicationInstanceId &, int, const Error &)>;

/// Starts application launches and reports their outcome.
struct Launcher {
    Launcher(CGroupController *cgroups, OomController *oom)
        : cgroupController(cgroups)
        , oomController(oom)
    {
    }
    /// The outcome arrives only through `done`, possibly before the call returns. `user`: of the
    /// caller whose call asked for the launch, which the lines about it count against.
    void launchApplication(const ApplicationId &applicationId, const DebugParams &debug, const QVariantMap &hints,
                           const QList<QUrl> &uris, int oomFlags, std::optional<uid_t> user, LaunchDoneCb done);

    CGroupController *cgroupController;
    OomController *oomController;
};

/// One application launch, from the sandbox daemon's consent to the executed child (and, for an
/// application started over D-Bus, the called service). Deletes itself.
class LaunchingApplication : public QObject {
    Q_OBJECT
public:
    static LaunchingApplication *create(const ApplicationId &applicationId, const ApplicationLaunchData &launchData,
                                        const DebugParams &debug, const QVariantMap &hints, const QList<QUrl> &uris,
                                        CGroupController *cgroupController);
    ~LaunchingApplication() override;
    /// The child's pid, or -1.
    pid_t start();
    void setOomScoreAdjustment(int score) { m_oomScore = score; }
    void setDoneCallback(LaunchDoneCb done) { m_done = std::move(done); }
    void setCallerUser(std::optional<uid_t> user) { m_user = user; }

protected:
    LaunchingApplication(const ApplicationId &applicationId, const ApplicationLaunchData &launchData,
                         const DebugParams &debug, const QVariantMap &hints, const QList<QUrl> &uris,
                         CGroupController *cgroupController);
    virtual bool prepare() = 0;
    Q_INVOKABLE void setupAndExec();
    virtual void afterExec();
    void checkAllowed();
    /// Asks the user for the sandbox permissions; `granted` runs with their names.
    void promptPermissions(const std::function<void(const QStringList &)> &granted);
    void execWhenReady();
    bool exec();
    void activateBelvoService();
    bool setupCGroup();
    bool setupEnvironment();
    void fail(const Error &error);
    void release();
    QString desktopName() const;
    /// Writes a line about the launch through the process's limiter of caller lines, counted against
    /// the user whose call asked for it.
    void log(QtMsgType type, Common::OwnText format, std::initializer_list<QString> texts = {}) const;

    ApplicationId m_applicationId;
    ApplicationLaunchData m_launchData;
    DebugParams m_debug;
    QVariantMap m_hints;
    QList<QUrl> m_uris;
    std::unique_ptr<ProcessSpawner> m_spawner;
    KestjailProxy *m_kestjail;
    CGroupController *m_cgroupController;
    ApplicationInstanceId m_instanceId;
    QFile m_stdout;
    QFile m_stderr;
    int m_oomScore = 0;
    LaunchDoneCb m_done;
    int m_pending = 1;
    int m_references = 1;
    pid_t m_pid = -1;
    bool m_executed = false;
    std::optional<uid_t> m_user;
};

class RegularApplication : public LaunchingApplication {
public:
    using LaunchingApplication::LaunchingApplication;
    ~RegularApplication() override;

protected:
    bool prepare() override;

private:
    QList<QByteArray> m_arguments;
    std::unique_ptr<Firejail> m_firejail;
    friend class LaunchingApplication;
};

class BelvoApplication : public LaunchingApplication {
public:
    using LaunchingApplication::LaunchingApplication;

protected:
    bool prepare() override;
    friend class LaunchingApplication;
};

} // namespace Core
