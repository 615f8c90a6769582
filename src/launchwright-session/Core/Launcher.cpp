/*
 * Launches an application as a child process that is forked early and held back until it may run.
 * The sandbox daemon's permission check, an optional permission prompt and the setup of the child
 * run side by side; each ends in execWhenReady, and the one that brings the pending count down
 * triggers the exec. A launch for a D-Bus service then stays alive to call the service's method
 * once its name appears. The launch object owns itself after a successful start and goes away
 * through release or fail, and moving the done callback out keeps it from running twice.
 */
#include "Launcher.h"

#include "BelvoDBusInvoker.h"
#include "CGroupController.h"
#include "ChildIPC.h"
#include "Core/ApplicationRegistry.h"
#include "Core/Firejail.h"
#include "Core/Timeout.h"
#include "DBusNameWatcher.h"
#include "KestjailProxy.h"
#include "LaunchCommandLine.h"
#include "OomController.h"
#include "ProcessSetup.h"
#include "ProcessSpawner.h"
#include "RuntimeTracker.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <caller/QtCallerLog.h>
#include <cerrno>
#include <signal.h>
#include <unistd.h>

namespace Core {

namespace {

constexpr int ActivationTimeoutMs = 20000;

// Uses write and _exit because the child shares copies of the parent's buffers and exit handlers,
// which exit() would flush and run a second time.
void childFailure(const char *message)
{
    (void)!::write(STDERR_FILENO, message, strlen(message));
    _exit(1);
}

// The score, the journal identifier and the output descriptors are applied in the order in which
// setupAndExec sends them, so a change to one side needs the same change on the other.
void setupApplicationChild(ChildIPC &ipc)
{
    ProcessSetup::applyIdsAndGroup(ipc);
    if (!ProcessSetup::applyOomScore(ipc))
        childFailure("Could not set OOM score\n");
    ProcessSetup::applyJournalOutput(ipc);
    if (!ProcessSetup::applyOutputFds(ipc))
        childFailure("Could not redirect stdout/stderr\n");
}

} // namespace

void Launcher::launchApplication(const ApplicationId &applicationId, const DebugParams &debug, const QVariantMap &hints,
                                 const QList<QUrl> &uris, int oomFlags, std::optional<uid_t> user, LaunchDoneCb done)
{
    ApplicationRegistry *registry = ApplicationRegistry::instance();
    if (registry->desktopFile(applicationId).isEmpty()) {
        done(ApplicationInstanceId(), -1,
             Error(Error::HandlerNotFound, QStringLiteral("Cannot find application %1").arg(applicationId.toString())));
        return;
    }
    // The launch has no parent. Only a failed start is cleaned up here; otherwise it deletes
    // itself later.
    LaunchingApplication *launch = LaunchingApplication::create(applicationId, registry->launchData(applicationId),
                                                                debug, hints, uris, cgroupController);
    launch->setOomScoreAdjustment(OomController::scoreAdjustment(oomFlags));
    launch->setCallerUser(user);
    launch->setDoneCallback(done);
    // No callback has run by then, as the daemon's answers need the event loop. Deleting the
    // launch takes its proxy along and drops those answers, so this is the only report.
    if (launch->start() < 0) {
        delete launch;
        done(ApplicationInstanceId(), -1,
             Error(Error::HandlerFailed, QStringLiteral("Error launching %1").arg(applicationId.toString())));
    }
}

LaunchingApplication *LaunchingApplication::create(const ApplicationId &applicationId,
                                                   const ApplicationLaunchData &launchData, const DebugParams &debug,
                                                   const QVariantMap &hints, const QList<QUrl> &uris,
                                                   CGroupController *cgroupController)
{
    // An application without a service, or with its own D-Bus start line, is run from its desktop
    // data. One that has a service but no such line is started from the D-Bus service file.
    if (launchData.service.isEmpty() || !launchData.execDBus.isEmpty())
        return new RegularApplication(applicationId, launchData, debug, hints, uris, cgroupController);
    return new BelvoApplication(applicationId, launchData, debug, hints, uris, cgroupController);
}

LaunchingApplication::LaunchingApplication(const ApplicationId &applicationId, const ApplicationLaunchData &launchData,
                                           const DebugParams &debug, const QVariantMap &hints, const QList<QUrl> &uris,
                                           CGroupController *cgroupController)
    : m_applicationId(applicationId)
    , m_launchData(launchData)
    , m_debug(debug)
    , m_hints(hints)
    , m_uris(uris)
    , m_spawner(new ProcessSpawner)
    , m_kestjail(new KestjailProxy(this))
    , m_cgroupController(cgroupController)
{
}

LaunchingApplication::~LaunchingApplication()
{
    // A child that never executed ends when the spawner closes its pipe; nobody registers it.
    if (m_pid > 0 && !m_executed)
        RuntimeTracker::instance()->forgetProcess(m_pid);
}

void LaunchingApplication::log(QtMsgType type, Common::OwnText format, std::initializer_list<QString> texts) const
{
    Caller::logAboutCaller(*QLoggingCategory::defaultCategory(), type, m_user, format, texts);
}

QString LaunchingApplication::desktopName() const
{
    // Drops only the last suffix, so "org.example.app.desktop" gives "org.example.app" with its
    // dots kept.
    return QFileInfo(ApplicationRegistry::instance()->desktopFile(m_applicationId)).completeBaseName();
}

// Returns the child's pid, or -1 with the object left for the caller to delete. The check and the
// prompt raise the pending count before this returns, so the queued setup cannot find the count
// too low and exec ahead of an answer.
pid_t LaunchingApplication::start()
{
    checkAllowed();
    if (!prepare()) {
        log(QtWarningMsg, "Error preparing launch for %1", {m_applicationId.toString()});
        return -1;
    }
    const pid_t pid = m_spawner->spawn(setupApplicationChild);
    if (pid < 0) {
        log(QtWarningMsg, "Failed to start child process");
        return -1;
    }
    m_pid = pid;
    RuntimeTracker::instance()->expectProcess(pid);
    // A single-instance application always gets number 0, others the pid, so two launches of the
    // latter have different instance ids.
    m_instanceId = ApplicationInstanceId(m_applicationId, m_launchData.singleInstance ? 0 : int(pid));
    // Queued, so a failure in the setup is reported after start has returned, when the caller no
    // longer deletes the object itself.
    QMetaObject::invokeMethod(this, "setupAndExec", Qt::QueuedConnection);
    return pid;
}

void LaunchingApplication::checkAllowed()
{
    ++m_pending;
    const QString name = desktopName();
    m_kestjail->getAllowed(name, [this, name](bool allowed) {
        // A refusal keeps its pending count, which holds back the exec until the deferred deletion
        // takes place.
        if (allowed) {
            execWhenReady();
            return;
        }
        log(QtDebugMsg, "Application not allowed by kestjaild: %1", {name});
        fail(Error(Error::AccessDenied, QStringLiteral("Application not allowed by kestjaild")));
    });
}

// The granted callback takes over the pending count added here: it must end in execWhenReady or
// fail, or the child waits on.
void LaunchingApplication::promptPermissions(const std::function<void(const QStringList &)> &granted)
{
    ++m_pending;
    m_kestjail->promptLaunchPermissions(desktopName(), granted, [this](const QString &message) {
        log(QtWarningMsg, "Permissions request failed: %1", {message});
        log(QtWarningMsg, "Perhaps the user has declined to grant permissions");
        fail(Error(Error::AccessDenied, message));
    });
}

void LaunchingApplication::setupAndExec()
{
    ProcessSetup setup(m_spawner.get());
    // A file that is not open is sent as -1. The files are members because their descriptors must
    // stay open from prepare until here.
    const int stdoutFd = m_stdout.isOpen() ? m_stdout.handle() : -1;
    const int stderrFd = m_stderr.isOpen() ? m_stderr.handle() : -1;
    // The first step that fails skips the rest. The cgroup is set up before the exec, so the
    // program never runs outside it.
    if (!setup.sendOomScore(m_pid, m_oomScore) || !setup.sendJournalIdentifier(m_applicationId.toString()) ||
        !setup.sendOutputFds(stdoutFd, stderrFd) || !setupCGroup() || !setupEnvironment()) {
        fail(Error(Error::Failed, QStringLiteral("Cannot setup child process")));
        return;
    }
    execWhenReady();
}

bool LaunchingApplication::setupCGroup()
{
    if (m_cgroupController->setupApplication(m_instanceId, m_pid))
        return true;
    log(QtWarningMsg, "Could not setup cgroup");
    return false;
}

bool LaunchingApplication::setupEnvironment()
{
    // The order sets the precedence, since a later entry replaces an earlier one: inherited
    // values, then the launch's own, then the debug request's, which can override even
    // TALVOR_APP_ID.
    QList<QByteArray> entries = LaunchCommandLine::inheritedEnvironment();
    entries.append("TALVOR_APP_ID=" + m_applicationId.toString().toUtf8());
    entries.append("TALVOR_APP_INSTANCE_ID=" + m_instanceId.toString().toUtf8());
    entries.append("TALVOR_PACKAGE_NAME=" + desktopName().toLocal8Bit());
    for (const QString &entry : m_debug.environment)
        entries.append(entry.toUtf8());
    m_spawner->setEnvironment(LaunchCommandLine::mergedEnvironment(entries));
    return true;
}

void LaunchingApplication::execWhenReady()
{
    if (--m_pending > 0)
        return;
    if (exec()) {
        if (m_done) {
            // Moved out before the call, so that nothing reached from the callback can run it
            // again.
            LaunchDoneCb done = std::move(m_done);
            m_done = nullptr;
            done(m_instanceId, m_pid, Error());
        }
    } else {
        fail(Error(Error::Failed, QStringLiteral("exec() call failed")));
    }
    // Follows a failed exec too; fail has then already asked for deletion, and Qt deletes the
    // object once.
    release();
}

bool LaunchingApplication::exec()
{
    if (!m_spawner->exec()) {
        log(QtWarningMsg, "Error starting child program");
        return false;
    }
    m_executed = true;
    afterExec();
    return true;
}

void LaunchingApplication::afterExec()
{
    if (m_launchData.service.isEmpty())
        return;
    // Keeps the launch alive past the release in execWhenReady; a successful reply gives this
    // reference back.
    ++m_references;
    activateBelvoService();
}

void LaunchingApplication::activateBelvoService()
{
    auto *timeout = new Timeout(this);
    const QString service = m_launchData.service;
    // The timeout object is also the context of the reply's connection, so deleting it cuts that
    // off. Only the reply stops the timer, so the 20 seconds cover both the wait for the name and
    // the method call.
    DBusNameWatcher::instance()->whenNameAppears(service, timeout, [this, timeout, service] {
        auto *invoker = new BelvoDBusInvoker(service, m_launchData.objectPath, m_launchData.method, timeout);
        connect(invoker, &BelvoDBusInvoker::replyReceived, timeout, [this, timeout, service](bool ok) {
            timeout->stop();
            timeout->deleteLater();
            if (ok) {
                release();
                return;
            }
            log(QtWarningMsg, "Failed to invoke D-Bus method on %1", {service});
            fail(Error());
        });
        QStringList arguments;
        // Splitting an empty string would give one empty argument. With "a;b" and one URI the
        // method gets a, b and the URI.
        if (!m_launchData.fixedArgs.isEmpty())
            arguments = m_launchData.fixedArgs.split(QLatin1Char(';'));
        for (const QUrl &uri : qAsConst(m_uris))
            arguments.append(uri.isLocalFile() ? uri.toLocalFile() : uri.toString());
        invoker->invoke(arguments);
    });
    timeout->start(ActivationTimeoutMs, [this, timeout, service] {
        timeout->stop();
        log(QtWarningMsg, "App took too long to start up: %1", {service});
        fail(Error());
        // The negative pid signals the child's whole process group; a pid of 0 would hit the
        // caller's own group. ESRCH means the group is already gone. The members are still valid
        // here because fail only schedules the deletion.
        if (m_pid >= 1 && ::kill(-m_pid, SIGKILL) != 0 && errno != ESRCH)
            log(QtWarningMsg, "Failed to kill process group %1", {QString::number(m_pid)});
    });
}

// An error without a code is for failures after the exec, when the caller has already been told of
// success, so it is only logged. Deletion is deferred, so callers may still finish their own
// function.
void LaunchingApplication::fail(const Error &error)
{
    log(QtWarningMsg, "Failed to setup child process");
    deleteLater();
    if (error.code() != Error::NoError && m_done) {
        LaunchDoneCb done = std::move(m_done);
        m_done = nullptr;
        done(ApplicationInstanceId(), -1, error);
    }
}

void LaunchingApplication::release()
{
    if (--m_references <= 0)
        deleteLater();
}

RegularApplication::~RegularApplication() = default;

bool RegularApplication::prepare()
{
    const RegularCommandLine line = LaunchCommandLine::regularCommandLine(m_launchData, m_debug, m_hints, m_uris);
    m_arguments = line.arguments;
    LaunchCommandLine::openOutputFile(m_stdout, m_debug.stdoutFile, m_user);
    LaunchCommandLine::openOutputFile(m_stderr, m_debug.stderrFile, m_user);
    // For a sandboxed launch this is only the bare line. The prompt's pending count holds back the
    // exec until the sandbox's line has replaced it.
    m_spawner->setArguments(m_arguments);
    if (!line.needsFirejail())
        return true;
    m_firejail.reset(new Firejail);
    ApplicationRegistry *registry = ApplicationRegistry::instance();
    LaunchCommandLine::configureFirejail(*m_firejail, m_applicationId, registry->certificateId(m_applicationId),
                                         registry->desktopFile(m_applicationId), m_launchData, m_debug, line.program);
    // Runs after prepare has returned, which is why the arguments and the sandbox object are kept
    // as members.
    promptPermissions([this](const QStringList &permissions) {
        const auto [argv, error] = LaunchCommandLine::sandboxedArguments(*m_firejail, m_arguments, permissions);
        if (error.code() != Error::NoError) {
            log(QtWarningMsg, "Couldn't compose argv list: %1", {error.message()});
            fail(error);
            return;
        }
        m_spawner->setArguments(argv);
        execWhenReady();
    });
    return true;
}

// Without a usable service file the start fails before a child is spawned.
bool BelvoApplication::prepare()
{
    const QList<QByteArray> arguments = LaunchCommandLine::dbusActivatedArguments(m_launchData.service, m_user);
    if (arguments.isEmpty())
        return false;
    m_spawner->setArguments(arguments);
    // Here the prompt only decides whether the launch goes on: the granted names are not used, and
    // the service's line runs as it was read.
    if (m_launchData.sandboxing)
        promptPermissions([this](const QStringList &) { execWhenReady(); });
    return true;
}

} // namespace Core
