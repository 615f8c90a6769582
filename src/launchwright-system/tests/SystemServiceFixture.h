/*
 * Provides the fixture for tests that run the system service as a child process on a private bus,
 * with a scratch directory as its root. The test process can itself play the user's runtime
 * manager through two fake objects on a second connection, and it calls the service through gdbus
 * child processes. Because the fakes answer from the test's own event loop, waits spin that loop
 * instead of blocking. A test usually serves the runtime manager first if it needs one, then
 * starts the service, then makes its calls.
 */
#pragma once

#include "support/PrivateBus.h"
#include "support/Process.h"
#include "support/StandIn.h"
#include "support/TempDir.h"
#include "support/qt/SpinUntil.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

namespace fs = std::filesystem;
using TestSupport::PrivateBus;
using TestSupport::Process;
using TestSupport::StandIn;
using TestSupport::TempDir;

namespace {

const QString ServiceName = QStringLiteral("ru.zyl.Launchwright");
const QString UserService = QStringLiteral("ru.zyl.Launchwright.User");
const QString SystemControlPath = QStringLiteral("/ru/zyl/Launchwright/SystemControl1");
const QString ControlPath = QStringLiteral("/ru/zyl/Launchwright/Control1");

} // namespace

// The user's runtime manager as far as forwarding sees it: blocked launches, starts that announce
// themselves, and a wait that answers only when the test lets it.
class FakeSystemControl : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ru.zyl.Launchwright.SystemControl1")

public:
    QSet<QString> blocked;
    // Empty until a wait arrives; the test answers the stored message when it wants the wait to
    // end. A second wait replaces the first.
    std::optional<QDBusMessage> pendingWait;
    QDBusConnection *connection = nullptr;

public slots:
    void PreventLaunch(const QString &appId) { blocked.insert(appId); }
    void AllowLaunch(const QString &appId) { blocked.remove(appId); }
    void WaitForNotRunning(const QString &)
    {
        // Keeps Qt from answering when the slot returns, so the caller goes on waiting.
        setDelayedReply(true);
        pendingWait = message();
    }
};

class FakeControl : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ru.zyl.Launchwright.Control1")

public:
    // Points at the other fake's set, so that PreventLaunch there affects Start here. It must be
    // set before the first Start, which uses it without a null check.
    const QSet<QString> *blocked = nullptr;
    QStringList started;

public slots:
    QString Start(const QString &appId)
    {
        // An empty id is refused with the same error as a blocked one.
        if (blocked->contains(appId) || appId.isEmpty()) {
            sendErrorReply(QStringLiteral("ru.zyl.Launchwright.Error.ApplicationBlocked"), appId);
            // The error has already been sent as the answer, so this value doesn't reach the
            // caller.
            return {};
        }
        started << appId;
        // Emitted before the slot returns, so the signal leaves ahead of the reply.
        emit Started(appId, {});
        return appId;
    }

signals:
    void Started(const QString &instanceId, const QVariantMap &details);
};

// Collects the property changes that reach a client.
class PropertiesSpy : public QObject {
    Q_OBJECT

public:
    // One interface name per signal received, so its length is also the number of changes.
    QStringList interfaces;

public slots:
    void changed(const QString &interface, const QVariantMap &, const QStringList &) { interfaces << interface; }
};

// The system service started from the build tree on a private system bus over a scratch root, with
// the user manager it asks at start, and calls to it made as root or another user.
class SystemServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The service looks at processes below its own root, so the real entries are linked in
        // there.
        fs::create_symlink("/proc", root / "proc");
        users = std::make_unique<StandIn>("usermanager-standin", bus.address(), "org.kestraneos.usermanager",
                                          R"({"users": [{"name": "alice", "id": 100000}]})");
        client = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("client"));
        ASSERT_TRUE(client.isConnected());
        // The user's runtime manager that a test serves from this process runs as the current user.
        setCurrentUser(::getuid());
    }

    void setCurrentUser(uint uid)
    {
        QDBusMessage change = QDBusMessage::createMethodCall(
            QStringLiteral("org.kestraneos.usermanager"), QStringLiteral("/"),
            QStringLiteral("ru.zyl.Talvor.StandIn.UserManagerControl"), QStringLiteral("changeCurrentUser"));
        change << uid;
        const QDBusMessage reply = client.call(change);
        // In a helper, ASSERT leaves only the helper: the failure is recorded, but the calling
        // function goes on.
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    void TearDown() override
    {
        // The services are stopped and reaped here, while the bus they are connected to still
        // runs.
        for (const auto &daemon : daemons) {
            daemon->terminate();
            daemon->waitForFinished();
        }
        daemons.clear();
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        // The connection named "user" exists only in tests that called serveUserRuntimeManager().
        if (userOwned)
            QDBusConnection::disconnectFromBus(QStringLiteral("user"));
    }

    // Serves the user's runtime manager from this process on its own connection.
    void serveUserRuntimeManager()
    {
        user = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("user"));
        userOwned = true;
        // Joins the two fakes before either can be called; Start would otherwise go through a null
        // pointer.
        control.blocked = &systemControl.blocked;
        ASSERT_TRUE(user.registerObject(SystemControlPath, &systemControl, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(user.registerObject(ControlPath, &control,
                                        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        // The name is claimed after both objects are registered, so whoever waits for it finds
        // them in place.
        ASSERT_TRUE(user.registerService(UserService));
    }

    // The short default of 250 ms lets a test see the service end by itself; a test that needs it
    // for longer passes a larger number as text.
    QProcessEnvironment environment(const QString &timeout = QStringLiteral("250")) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QString::fromStdString(bus.address()));
        env.insert(QStringLiteral("LAUNCHWRIGHT_ROOTFS"), QString::fromStdString(root.path().string()));
        env.insert(QStringLiteral("LAUNCHWRIGHT_DAEMON_TIMEOUT"), timeout);
        // Added last, so a fixture can also replace the values set above.
        const QStringList extra = serviceEnvironment.keys();
        for (const QString &key : extra)
            env.insert(key, serviceEnvironment.value(key));
        return env;
    }

    // The process stays owned by `daemons`, so the returned pointer is valid until TearDown clears
    // that list. Extra arguments such as --launcher select the program's other mode.
    QProcess *startDaemon(const QProcessEnvironment &env, const QStringList &arguments = {})
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->start(QStringLiteral(LAUNCHWRIGHT_SYSTEM_PROGRAM), arguments);
        EXPECT_TRUE(process->waitForStarted());
        daemons.push_back(std::move(process));
        return daemons.back().get();
    }

    // Starts the service and waits until it owns its name.
    QProcess *startService(const QString &timeout = QStringLiteral("250"))
    {
        QProcess *daemon = startDaemon(environment(timeout));
        // The service takes its name after its objects are registered, so a test can call it as
        // soon as this returns. If the wait fails, its error output becomes the message.
        EXPECT_TRUE(spinUntil([&] { return client.interface()->isServiceRegistered(ServiceName).value(); }))
            << daemon->readAllStandardError().toStdString();
        return daemon;
    }

    static int exitCodeOf(QProcess *process, int timeoutMs = 10000)
    {
        // A process still running after the timeout gives -1, which can't be mistaken for the
        // program's own 0 or 1.
        if (!spinUntil([&] { return process->state() == QProcess::NotRunning; }, timeoutMs))
            return -1;
        return process->exitCode();
    }

    struct Answer {
        bool ok = false;
        QString text; // the reply, or the error name and message
    };

    // One gdbus call on the system bus, as root or as another user, while this process keeps serving.
    Answer call(const QString &path, const QString &method, const QStringList &arguments, int uid = 0,
                const QString &dest = QStringLiteral("ru.zyl.Launchwright"))
    {
        QStringList argv;
        // For another user the list begins with the options of setpriv, which is started as the
        // program below and then runs gdbus.
        if (uid != 0)
            argv << QStringLiteral("--reuid=%1").arg(uid) << QStringLiteral("--regid=%1").arg(uid)
                 << QStringLiteral("--clear-groups");
        argv << QStringLiteral("gdbus") << QStringLiteral("call") << QStringLiteral("--system")
             << QStringLiteral("--dest") << dest << QStringLiteral("--object-path") << path
             << QStringLiteral("--method") << method << QStringLiteral("--");
        argv << arguments;
        QProcess process;
        process.setProcessEnvironment(environment());
        if (uid != 0)
            process.start(QStringLiteral("setpriv"), argv);
        else
            process.start(argv.takeFirst(), argv);
        EXPECT_TRUE(process.waitForStarted());
        // Spinning lets the fakes in this process answer the forwarded call; a blocking wait would
        // hold up the very reply that gdbus is waiting for.
        EXPECT_TRUE(spinUntil([&] { return process.state() == QProcess::NotRunning; }));
        // The trailing newline is trimmed, so a call without results compares as "()".
        if (process.exitCode() == 0)
            return {true, QString::fromUtf8(process.readAllStandardOutput()).trimmed()};
        return {false, QString::fromUtf8(process.readAllStandardError()).trimmed()};
    }

    std::string readFile(const fs::path &path) const
    {
        std::ifstream in(path);
        // A file that is missing or can't be opened gives an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    PrivateBus bus{"launchwright-system"};
    TempDir root{"lw-system-root"};
    std::unique_ptr<StandIn> users;
    // QDBusConnection has no default constructor, so an unused name holds the place until SetUp
    // connects.
    QDBusConnection client{QStringLiteral("unset")};
    QDBusConnection user{QStringLiteral("unset")};
    // Set once the "user" connection is opened; tells TearDown to close it.
    bool userOwned = false;
    FakeSystemControl systemControl;
    FakeControl control;
    std::vector<std::unique_ptr<QProcess>> daemons;
    QProcessEnvironment serviceEnvironment; ///< what a fixture adds to every started program's environment
};
