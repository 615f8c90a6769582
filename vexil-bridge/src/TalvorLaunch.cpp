// The device's launch: the web engine starts the application, and the engine library, loaded into
// its process, brings up the driver that announces it.
#include "TalvorBridgePlatform.h"

#include "DesktopEntry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <caller/Credentials.h>
#include <common/BoundedFile.h>
#include <talvorinjector.h>

namespace {

// Every launchError set in this launch begins with it. Q_FUNC_INFO would not do everywhere: inside
// the failure lambda below it names the lambda, not the method.
const QString LaunchSignature = QStringLiteral(
    "virtual bool TalvorBridgePlatform::lauchAppStandalone(ITransportClient*, const QString&, const QStringList&)");
const QString EngineLibrary = QStringLiteral("/usr/lib/libvexil-engine.so");
// Running out of searches fails the launch, whereas running out of ReadyChecks does not: the
// injection is then tried anyway. DriverChecks counts the waits after the injection, with one more
// look after the last of them. BusRetries counts the attempts after the first.
constexpr int SearchAttempts = 10;
constexpr int ReadyChecks = 5;
constexpr int DriverChecks = 5;
constexpr int BusRetries = 10;
// A process's status file holds about 1.5 KiB.
constexpr std::size_t MaxStatusBytes = 16 * 1024;

/// One process as the process file system shows it.
struct ProcessEntry {
    int pid = 0;
    // Stands in where the command line is empty, as it is for kernel threads. Linux keeps at most
    // 15 characters of it, so a longer name never matches through it.
    QString kernelName;  ///< the name in its stat file
    QString program;     ///< the first word of its command line
    QString commandLine; ///< its command line, words joined by blanks
};

// A file that cannot be opened reads as empty, so a process that ends while the list is made
// leaves blank fields instead of stopping the scan.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// Every process, lowest id first.
QList<ProcessEntry> processes(const QString &procRoot)
{
    QList<ProcessEntry> entries;
    const QStringList folders = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &folder : folders) {
        bool number = false;
        const int pid = folder.toInt(&number);
        // Folders such as "sys" or "self" are no process and fail the conversion.
        if (!number || pid <= 0)
            continue;
        ProcessEntry entry;
        entry.pid = pid;
        const QString base = procRoot + QLatin1Char('/') + folder + QLatin1Char('/');
        const QByteArray stat = readFile(base + QLatin1String("stat"));
        // The name may itself hold blanks and parentheses, hence the first "(" and the last ")":
        // "12 (a (b)) S 1" has them at 3 and 9, which gives the five characters "a (b)".
        const int open = stat.indexOf('('), close = stat.lastIndexOf(')');
        if (open >= 0 && close > open)
            entry.kernelName = QString::fromLocal8Bit(stat.mid(open + 1, close - open - 1));
        QList<QByteArray> words = readFile(base + QLatin1String("cmdline")).split('\0');
        // Each word ends with a zero byte, so the split leaves an empty word at the end. Empty
        // words between others stay. Nothing may be left, which is why the first word is taken
        // with value(0).
        while (!words.isEmpty() && words.last().isEmpty())
            words.removeLast();
        entry.program = QString::fromLocal8Bit(words.value(0));
        entry.commandLine = QString::fromLocal8Bit(words.join(' '));
        entries.append(entry);
    }
    // The folders come sorted as text, with "100" before "99"; candidates() relies on numeric
    // order for its oldest and newest.
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.pid < b.pid; });
    return entries;
}

/// The candidates for `name`, in the order they are tried: processes running a program of that name,
/// newest first; or, with a service executable, the command lines that hold "/" and the name but no
/// launcher and not the service, oldest first.
QList<int> candidates(const QString &procRoot, const QString &name, const QString &service)
{
    QList<int> pids;
    const QList<ProcessEntry> all = processes(procRoot);
    // An empty service must be handled here: every string contains the empty one, so the test for
    // the service further down would reject every line.
    if (service.isEmpty()) {
        for (auto it = all.crbegin(); it != all.crend(); ++it) {
            // Only the last part of the path counts: "/usr/bin/foo" runs the program "foo".
            const QString program = it->program.isEmpty() ? it->kernelName : QFileInfo(it->program).fileName();
            if (program == name)
                pids.append(it->pid);
        }
        return pids;
    }
    // Looked for anywhere in the line, arguments included, so a launcher that carries the
    // application's path as an argument is not taken for the application.
    static const QStringList excluded{QStringLiteral("firejail"), QStringLiteral("kestjail"), QStringLiteral("invoker"),
                                      QStringLiteral("zygote"), QStringLiteral("grep")};
    for (const ProcessEntry &entry : all) {
        const QString commandLine =
            entry.commandLine.isEmpty() ? QLatin1Char('[') + entry.kernelName + QLatin1Char(']') : entry.commandLine;
        // The line has the form "412 /usr/bin/foo --x", or "412 [foo]" without a command line. The
        // slash required before the name keeps out lines that have it only as a bare word.
        const QString line = QString::number(entry.pid) + QLatin1Char(' ') + commandLine;
        if (!line.contains(QLatin1Char('/') + name) || line.contains(service))
            continue;
        if (std::none_of(excluded.cbegin(), excluded.cend(), [&](const QString &word) { return line.contains(word); }))
            pids.append(entry.pid);
    }
    return pids;
}

} // namespace

// The desktop file decides how candidates() searches, and the first candidate that passes the
// status check wins, so the order of that list settles which of several processes is returned.
int TalvorBridgePlatform::findProcess(const QString &name, const QString &procRoot, const QString &applicationsDir)
{
    qDebug() << Q_FUNC_INFO << name;
    const QString service = DesktopEntry(applicationsDir, name).serviceExecutable();
    for (const int pid : candidates(procRoot, name, service)) {
        const std::optional<std::string> status = Common::readRegularFile(
            QFile::encodeName(QStringLiteral("%1/%2/status").arg(procRoot).arg(pid)).toStdString(), MaxStatusBytes,
            Common::Links::Refuse);
        // A status that cannot be read mostly means that the process has just ended; the next
        // candidate is tried.
        if (!status || status->find("zombie") != std::string::npos)
            continue;
        return pid;
    }
    return -1;
}

// Reads the kernel function in which the main thread sleeps. A thread in a poll or waiting for a
// child counts as at rest; a running one, or a file that cannot be opened, counts as not ready.
// The launch uses this to hold back the injection while the application is still starting.
bool TalvorBridgePlatform::isProcessReady(const QString &pid) const
{
    QFile file(setup.procRoot + QLatin1Char('/') + pid + QLatin1String("/wchan"));
    bool ready = false;
    if (file.open(QIODevice::ReadOnly)) {
        QByteArray text = file.readAll();
        text.truncate(text.indexOf('\0') < 0 ? text.size() : text.indexOf('\0'));
        const QString function = QString::fromLatin1(text);
        ready =
            function.contains(QLatin1String("poll_schedule_timeout")) || function.contains(QLatin1String("do_wait"));
    }
    qDebug() << Q_FUNC_INFO << pid << (ready ? "true" : "false");
    return ready;
}

// Connections are kept by Qt under their name, so a later call with the same name gets the
// existing one. A bus that never answers costs BusRetries waits of busRetryMs: 100 ms in all at 10
// ms each.
QDBusConnection TalvorBridgePlatform::getSessionBus(const QString &name) const
{
    qDebug() << Q_FUNC_INFO << name;
    const QString address = QString::fromLatin1(qgetenv("DBUS_SESSION_BUS_ADDRESS"));
    qDebug() << Q_FUNC_INFO << address;
    QDBusConnection connection = QDBusConnection::connectToBus(address, name);
    // A bus that never comes would hold the launch forever: ten more attempts, a wait apart.
    for (int retry = 0; !connection.isConnected() && retry < BusRetries; ++retry) {
        QEventLoop loop;
        QTimer::singleShot(setup.busRetryMs, &loop, &QEventLoop::quit);
        loop.exec();
        // Without this, connectToBus would find the failed connection under the name and hand it
        // back instead of trying anew.
        QDBusConnection::disconnectFromBus(name);
        connection = QDBusConnection::connectToBus(address, name);
    }
    qDebug() << Q_FUNC_INFO << connection.name() << " is connected: " << (connection.isConnected() ? "true" : "false");
    return connection;
}

// Returning says nothing about why the wait ended, so callers look at their condition again
// afterwards.
void TalvorBridgePlatform::waitOnLoop(int ms)
{
    QTimer::singleShot(ms, waitLoop, &QEventLoop::quit);
    waitLoop->exec();
}

// Finds or starts the process, waits for it to settle, injects the engine library and waits for
// the driver's entry in appSockets. The waits run event loops, so other messages are handled
// meanwhile and the driver may announce itself at any of them; live() is therefore asked again
// after each stage. The failures set launchError before returning false.
bool TalvorBridgePlatform::lauchAppStandalone(ITransportClient *socket, const QString &program,
                                              const QStringList &arguments)
{
    qDebug() << Q_FUNC_INFO << program << arguments;
    const QString name = appPaths.contains(socket) ? appNames.value(socket) : program;
    const bool hasWords = appArguments.contains(socket);
    const QStringList words = appArguments.value(socket);
    auto live = [this, &name] { return appSockets.value(name) != nullptr; };

    int pid = findProcess(name, setup.procRoot, setup.applicationsDir);
    // Kept apart because pid changes below: only a process that this call had started is recorded
    // in launched.
    const bool running = pid > 0;
    if (!running) {
        QDBusMessage launch =
            QDBusMessage::createMethodCall(QStringLiteral("ru.zyl.vexil"), QStringLiteral("/ru/zyl/vexil"),
                                           QStringLiteral("ru.zyl.vexil"), QStringLiteral("launchApp"));
        QVariantList launchArguments{program, arguments};
        // The third argument is sent whenever the client has an entry, even an empty list;
        // otherwise the call has two.
        if (hasWords)
            launchArguments.append(words);
        launch.setArguments(launchArguments);
        qDebug() << Q_FUNC_INFO << launch;
        // send() only queues the message and does not wait for an answer. Whether the launch
        // worked shows in the search for the process.
        if (!getSessionBus(QStringLiteral("session-") + name).send(launch)) {
            launchError = QStringLiteral("%1: !getSessionBus(session-%2).send(launch)").arg(LaunchSignature, name);
            return false;
        }
        waitOnLoop(setup.launchWaitMs);
        // Ten searches, each followed by a wait, then failure: with searchWaitMs at 100 that is
        // about a second after the first wait.
        for (int attempt = 0; pid <= 0; ++attempt) {
            if (attempt == SearchAttempts) {
                qWarning() << Q_FUNC_INFO << "Unable to find pid for:" << name;
                launchError = QStringLiteral("%1: Unable to find pid for: %2").arg(LaunchSignature, name);
                return false;
            }
            if ((pid = findProcess(name, setup.procRoot, setup.applicationsDir)) > 0)
                break;
            qDebug() << Q_FUNC_INFO << "Counter IS:" << attempt;
            // A loop of its own, not waitLoop: a driver's announcement does not cut this wait
            // short.
            QEventLoop loop;
            QTimer::singleShot(setup.searchWaitMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }

    // The process that appeared after the launch is the application's own: its driver may announce it.
    if (!running)
        launched.insert(name, Launched{pid, Caller::Credentials::bootClock()});
    qDebug() << Q_FUNC_INFO << "Application socket:" << appSockets.value(name);
    if (live()) {
        qDebug() << Q_FUNC_INFO << "Launching application successful";
        return true;
    }
    // Stops at the first sign of rest or of a driver, and after five waits in any case.
    for (int check = 0; check < ReadyChecks && !isProcessReady(QString::number(pid)) && !live(); ++check)
        waitOnLoop(setup.readyWaitMs);
    // The driver may have come up during the last wait; then nothing needs to be injected.
    if (live()) {
        qDebug() << Q_FUNC_INFO << "Launching application successful";
        return true;
    }

    // An injector's failure: `text` with the signature, its code and its own error text.
    auto failure = [this](const char *warning, const QString &text, int code) {
        const QString error = QString::fromLocal8Bit(injector_error());
        qWarning() << Q_FUNC_INFO << warning << code;
        qWarning() << Q_FUNC_INFO << "talvorinjector error:" << error;
        // The arguments go in together, so a "%1" inside the injector's own error text is not
        // replaced.
        launchError = text.arg(LaunchSignature, QString::number(code), error);
        return false;
    };
    qDebug() << Q_FUNC_INFO << "Start to attach injector to pid:" << pid;
    injector_t *injector = nullptr;
    if (const int code = injector_attach(&injector, pid))
        return failure("Failed to attach injector:",
                       QStringLiteral("%1: Failed to attach injector:\n%2\n talvorinjector error:\n%3"), code);
    if (const int code = injector_inject(injector, QFile::encodeName(EngineLibrary).constData(), nullptr)) {
        // Called before the detach, so that the error text read is the one of the injection.
        failure("Failed to inject injector:",
                QStringLiteral("%1: Failed to inject injector:\n%2\n talvorinjector error:\n%3"), code);
        // Released whatever the result, so that the process runs on.
        injector_detach(injector);
        return false;
    }
    // A failed detach fails the launch even though the library was injected, and the driver is not
    // waited for.
    if (const int code = injector_detach(injector))
        return failure("Failed to Detach injector:",
                       QStringLiteral("%1: Failed to Detach injector:\n%2\n talvorinjector error:\n%3"), code);

    // Six looks with five waits between them: at a driverWaitMs of 2000 the launch gives up after
    // about ten seconds.
    for (int check = 0; check <= DriverChecks; ++check) {
        if (live()) {
            qDebug() << Q_FUNC_INFO << "Launching application successful";
            return true;
        }
        if (check < DriverChecks)
            waitOnLoop(setup.driverWaitMs);
    }
    qWarning() << Q_FUNC_INFO << "Application socket didn't appear after injection";
    launchError = QStringLiteral("%1: socket not connected").arg(LaunchSignature);
    return false;
}
