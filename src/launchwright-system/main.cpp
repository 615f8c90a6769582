/*
 * Runs either as a one-shot launcher of autostart applications or as a bus service that ends when
 * it has been idle or gets a termination signal. In service mode the objects go onto the system
 * bus first and each is handed to the inactivity timer; the task manager's ready callback then
 * adds the last object and claims the service name. Errors before the loop return 1 directly,
 * while those in the callback need a queued exit. The objects are locals of main, so they live for
 * as long as the loop runs.
 */
#include "Core/TaskManager.h"
#include "DBus/SessionProxy.h"
#include "DBus/TaskInvoker.h"
#include "InactivityTimer.h"
#include "autostart/DBusInterface.h"
#include "autostart/Launcher.h"
#include "pkm-hooks/DBusInterface.h"
#include <caller/QtConnectionReader.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDebug>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int DefaultIntervalMs = 5000;
// The handler writes to end 1 and the loop's notifier watches end 0. It is global because a signal
// handler gets no context argument.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// A signal only writes a byte; the loop reads it and quits, outside the handler.
void quitOnTermination(QCoreApplication &app)
{
    // Without the pair no handler is installed, and both signals keep their default action of
    // ending the process at once.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    // Exit status 0 makes a stop by signal look like a normal end.
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::exit(0); });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

int inactivityInterval()
{
    bool ok = false;
    const int value = qEnvironmentVariable("LAUNCHWRIGHT_DAEMON_TIMEOUT").toInt(&ok);
    // An unset variable, text that is no number and "0" all give 5000, while "60000" gives 60000.
    return ok && value != 0 ? value : DefaultIntervalMs;
}

// Before the loop runs, exit() would be lost.
void exitLater(int status)
{
    // Queued, so it runs once the loop is processing events, even if the ready callback was called
    // before app.exec().
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
}

bool removeSystemTasks(const QString &application)
{
    return Core::TaskManager::instance()->cleanupUninstalledApplication(application);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("launchwright"));
    // Launcher mode returns before any signal handler, timer or bus object exists, and its status
    // is 0 whatever became of the launches.
    if (argc > 1 && qstrcmp(argv[1], "--launcher") == 0) {
        Autostart::Launcher::launchApplications();
        return 0;
    }
    quitOnTermination(app);

    Launchwright::InactivityTimer timer(inactivityInterval());
    QObject::connect(&timer, &Launchwright::InactivityTimer::timeout, &app, &QCoreApplication::quit);

    QDBusConnection bus = QDBusConnection::systemBus();
    // As in the session's manager: a caller's calls are held to its budget, and the connection is
    // never paused, which left one caller's flood in the bus's queue for everybody's calls.
    Caller::QtConnectionReader::install(bus);
    Autostart::DBusInterface autostart;
    if (!bus.registerObject(QStringLiteral("/ru/zyl/am"), &autostart, QDBusConnection::ExportAllSlots)) {
        qWarning() << "Couldn't register autostart object";
        return 1;
    }
    timer.watch(&autostart);

    PkmHooks::DBusInterface hooks(removeSystemTasks);
    if (!bus.registerObject(QStringLiteral("/ru/zyl/PKM/Hooks"), &hooks, QDBusConnection::ExportAllSlots)) {
        qWarning() << "Couldn't register pkmHooks object";
        return 1;
    }
    timer.watch(&hooks);

    DBus::SessionProxy systemControl(QStringLiteral("/ru/zyl/Launchwright/SystemControl1"));
    if (!bus.registerVirtualObject(systemControl.path(), &systemControl, QDBusConnection::SingleNode)) {
        qWarning() << "Couldn't register SystemControl object";
        return 1;
    }
    timer.watch(&systemControl);

    DBus::SessionProxy control(QStringLiteral("/ru/zyl/Launchwright/Control1"));
    if (!bus.registerVirtualObject(control.path(), &control, QDBusConnection::SingleNode)) {
        qWarning() << "Couldn't register sessionControl object";
        return 1;
    }
    timer.watch(&control);

    // The name comes last, once the system tasks are known, so that a caller whose call started the
    // service finds every object and every task in place.
    DBus::TaskInvoker invoker;
    Core::TaskManager::instance()->callWhenReady([&bus, &invoker, &timer] {
        if (!bus.registerObject(QStringLiteral("/ru/zyl/Launchwright/TaskInvoker1"), &invoker,
                                QDBusConnection::ExportAllSlots)) {
            qWarning() << "Couldn't register TaskInvoker object";
            exitLater(1);
            return;
        }
        timer.watch(&invoker);
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
            QStringLiteral("ru.zyl.Launchwright"), QDBusConnectionInterface::DontQueueService,
            QDBusConnectionInterface::DontAllowReplacement);
        // Without queueing, a second instance gets an answer other than ServiceRegistered while
        // the first holds the name, and leaves with status 1 instead of waiting behind it.
        if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
            qWarning() << "couldn't register service";
            exitLater(1);
        }
    });
    return app.exec();
}
