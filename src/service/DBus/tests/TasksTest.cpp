// Background tasks through the real program: applications' own Tasks1, and the task invoker sessions
// that privileged services run tasks of one type through, on either bus. Tasks are lw-test-app runs.
#include "DBus/Types.h"
#include "support/WaitFor.h"
#include "support/launchwright/LaunchwrightFixture.h"
#include "support/qt/SpinUntil.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <cstdlib>
#include <gtest/gtest.h>
#include <signal.h>

namespace fs = std::filesystem;
using TestSupport::Process;

namespace {

const QString InvokerPath = QStringLiteral("/ru/zyl/Launchwright/TaskInvoker1");
const QString InvokerInterface = QStringLiteral("ru.zyl.Launchwright.TaskInvoker1");
const QString SessionInterface = QStringLiteral("ru.zyl.Launchwright.TaskInvokerSession1");
// Ends in a slash because the task type is appended as the last path element: "push" gives
// ".../TaskInvokerSessions/push".
const QString SessionPrefix = QStringLiteral("/ru/zyl/Launchwright/TaskInvokerSessions/");
const QString TasksPath = QStringLiteral("/ru/zyl/Launchwright/Tasks1");
const QString TasksInterface = QStringLiteral("ru.zyl.Launchwright.Tasks1");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// The same property comes wrapped in a QDBusVariant or bare, depending on how it was read, so the
// helpers below accept both.
QVariant unwrap(const QVariant &value)
{
    return value.userType() == qMetaTypeId<QDBusVariant>() ? value.value<QDBusVariant>().variant() : value;
}

/// "id pid" per running task, from an ActiveTasks value.
QStringList activeTasks(const QVariant &value)
{
    QStringList tasks;
    for (const auto &task : qdbus_cast<QVector<Launchwright::ActiveTask>>(unwrap(value).value<QDBusArgument>())) {
        // Checked here so that each list of active tasks a test reads is also held to carrying no
        // details.
        EXPECT_TRUE(task.details.isEmpty());
        tasks << task.taskId + ' ' + QString::number(task.pid);
    }
    return tasks;
}

/// "PropertiesChanged" of task invoker sessions as one bus delivers them.
class SessionSignals : public QObject {
    Q_OBJECT
public:
    // The empty service name accepts the signal from any sender, leaving the path to select the
    // session. Create the object before the action whose signals matter, since earlier ones are
    // not delivered to it.
    SessionSignals(QDBusConnection bus, const QString &path)
    {
        bus.connect({}, path, PropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                    SLOT(onSignal(QDBusMessage)));
    }
    /// The first ActiveTasks announced from `from` on that satisfies `predicate`.
    template <typename Predicate>
    bool waitForActive(Predicate predicate)
    {
        return spinUntil([&] {
            // The position outlives the call, so consecutive waits check announcements in order. A
            // match leaves it in place: if [alpha] and then [] arrive, waiting for alpha stops at
            // index 0, and waiting for an empty list rejects index 0 and matches index 1.
            for (; next < received.size(); ++next) {
                // PropertiesChanged carries the interface name, the changed values and the
                // invalidated names; argument 1 is the map of changed values.
                const QVariantMap changed =
                    qdbus_cast<QVariantMap>(received.at(next).arguments().value(1).value<QDBusArgument>());
                if (changed.contains("ActiveTasks") && predicate(activeTasks(changed.value("ActiveTasks"))))
                    return true;
            }
            return false;
        });
    }
    QList<QDBusMessage> received;
    int next = 0;

private slots:
    // Runs only while the event loop does, which is why waitForActive spins it instead of
    // sleeping.
    void onSignal(const QDBusMessage &message) { received.append(message); }
};

class TasksTest : public LaunchwrightTest {
protected:
    QDBusConnection session = QDBusConnection::sessionBus();
    QDBusConnection system = QDBusConnection::systemBus();

    TasksTest()
    {
        // The qdbus_cast calls on task lists need these types registered in the test process as
        // well.
        DBus::registerTypes();
        // Tasks always start through the sandbox; this one records and runs them as they are.
        root.installFirejail(records / "firejail");
        fs::create_symlink(LW_TEST_APP_FOR_TESTS, root("/usr/bin/lw-test-app"));
    }

    /// An application whose tasks run lw-test-app too, listening when `options` says so.
    void appWithTasks(const std::string &id, const std::string &tasks, const std::string &options = {})
    {
        // The extra key has to precede the tasks: each of them opens its own group, which would
        // take in any key written after it.
        app(id, options, "X-Tuvo-Single-Instance=no\n" + tasks);
    }
    // Builds one task group, ending in a newline so that several can be joined with +. The name
    // becomes part of the task's id: "alpha" in org.test.pusher is org.test.pusher.task_alpha.
    std::string task(const std::string &name, const std::string &type, const std::string &options = {}) const
    {
        return "[X-Task " + name + "]\nType=" + type + "\nExec=/usr/bin/lw-test-app " + records.string() + " " +
               options + "\nPermissions=Internet;Location\nConditions=Once\n";
    }

    // A successful reply holds the session's object path as argument 0 and its properties as
    // argument 1.
    QDBusMessage registerInvoker(QDBusConnection bus, const QString &type)
    {
        return call(bus, InvokerPath, InvokerInterface, QStringLiteral("RegisterInvoker"), {type});
    }
    QDBusMessage onSession(QDBusConnection bus, const QString &type, const QString &method, const QVariantList &args)
    {
        return call(bus, SessionPrefix + type, SessionInterface, method, args);
    }
    std::string waitForLog(const std::string &line)
    {
        // Declared outside the lambda so that a failed wait can print the log as last read.
        std::string text;
        EXPECT_TRUE(TestSupport::waitFor([&] { return (text = log()).find(line) != std::string::npos; }))
            << "no \"" << line << "\" in:\n"
            << text;
        return text;
    }

    std::string cgroupFile(const std::string &controller, const std::string &relative) const
    {
        return readFile(root.cgroup(controller, "/user/" + std::to_string(::getuid()), relative));
    }
};

// Follows one session through its life: registration, listing, start with parameters and hints,
// announcements, and stop. The "beta" task has another type, to show what the "push" session
// leaves out of its lists.
TEST_F(TasksTest, InvokerSessionListsStartsAndStopsTasks)
{
    appWithTasks("org.test.pusher", task("alpha", "push") + task("beta", "sync"));
    ASSERT_TRUE(startLaunchwright()) << log();

    // One session per type, whoever asks; types differ by case.
    const QDBusMessage first = registerInvoker(session, "push");
    ASSERT_EQ(first.type(), QDBusMessage::ReplyMessage) << error(first) << log();
    const QString path = first.arguments().value(0).value<QDBusObjectPath>().path();
    EXPECT_EQ(path, SessionPrefix + "push");
    EXPECT_EQ(registerInvoker(session, "push").arguments().value(0).value<QDBusObjectPath>().path(), path);
    EXPECT_EQ(registerInvoker(session, "Push").arguments().value(0).value<QDBusObjectPath>().path(),
              SessionPrefix + "Push");

    const QVariantMap properties = qdbus_cast<QVariantMap>(first.arguments().value(1).value<QDBusArgument>());
    // QVariantMap keeps its keys sorted, so the comparison doesn't depend on the order in which
    // they were sent.
    EXPECT_EQ(properties.keys(), (QStringList{"ActiveTasks", "AvailableTasks"}));
    EXPECT_TRUE(activeTasks(properties.value("ActiveTasks")).isEmpty());
    const auto available = qdbus_cast<QVector<Launchwright::AvailableTask>>(
        unwrap(properties.value("AvailableTasks")).value<QDBusArgument>());
    // Fatal on a mismatch, because at(0) below needs an element. Only alpha counts: beta is of
    // type "sync".
    ASSERT_EQ(available.size(), 1);
    EXPECT_EQ(available.at(0).taskId, "org.test.pusher.task_alpha");
    EXPECT_EQ(available.at(0).properties.value("Permissions").toStringList(), (QStringList{"Internet", "Location"}));
    EXPECT_EQ(available.at(0).properties.value("Conditions").toStringList(), QStringList{"Once"});

    // Types that cannot end an object path.
    for (const QString &type : {QString("a-b"), QString(), QString("p\u00e9")})
        EXPECT_EQ(registerInvoker(session, type).errorName().toStdString(), "org.freedesktop.DBus.Error.InvalidArgs")
            << type.toStdString();

    // gdbus writes the cgroup hint as a{say}, as services do; the hint of another structure is dropped.
    SessionSignals changes(session, path);
    const std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const auto started = Process::run(
        {"gdbus", "call", "--address", address, "--dest", "ru.zyl.Launchwright", "--object-path", path.toStdString(),
         "--method", "ru.zyl.Launchwright.TaskInvokerSession1.Start", "org.test.pusher.task_alpha",
         "{'Params': <['one', 'two']>}",
         "{'CGroups': <@a{say} {'cpu.shares': [byte 0x36, 0x34]}>, 'Priority': <3>, 'Layout': <{'a': 'b'}>}"});
    ASSERT_EQ(started.exitCode, 0) << started.err << log();
    // gdbus prints the reply as a tuple such as "(1234,)": substr(1) drops the parenthesis and
    // stoi stops at the comma.
    const int pid = std::stoi(started.out.substr(1));
    ASSERT_GT(pid, 0) << started.out << log();
    // The hint's bytes 0x36 and 0x34 are the characters "6" and "4", so the file must read "64".
    EXPECT_EQ(cgroupFile("cpu", "org.test.pusher/task_alpha/cpu.shares"), "64");
    waitForLog("Unexpected complex D-Bus type for hint Layout");
    const QString entry = "org.test.pusher.task_alpha " + QString::number(pid);
    EXPECT_TRUE(changes.waitForActive([&](const QStringList &tasks) { return tasks == QStringList{entry}; })) << log();
    // The task process writes its record on its own time after Start has answered, so the file is
    // awaited before it is read.
    EXPECT_TRUE(TestSupport::waitFor([&] { return fs::exists(record(pid)); }));
    EXPECT_NE(readFile(record(pid)).find("arg:one\narg:two\n"), std::string::npos) << readFile(record(pid));

    // A task of another type is served, and is no active task of this one.
    const QDBusMessage other =
        onSession(session, "push", "Start", {"org.test.pusher.task_beta", QVariantMap(), QVariantMap()});
    ASSERT_EQ(other.type(), QDBusMessage::ReplyMessage) << error(other);
    // Start's reply carries the process id, so a positive number shows that beta was launched
    // through the "push" session.
    EXPECT_GT(other.arguments().value(0).toInt(), 0);
    const QDBusMessage current =
        call(session, path, PropertiesInterface, "Get", {SessionInterface, QStringLiteral("ActiveTasks")});
    // Alpha is still the only entry although beta was started after it.
    EXPECT_EQ(activeTasks(current.arguments().value(0)), QStringList{entry}) << error(current);

    const QDBusMessage stopped = onSession(session, "push", "Stop", {"org.test.pusher.task_alpha"});
    EXPECT_EQ(stopped.type(), QDBusMessage::ReplyMessage) << error(stopped);
    EXPECT_TRUE(changes.waitForActive([](const QStringList &tasks) { return tasks.isEmpty(); })) << log();
    // Stopping a task that is no longer running is answered as a success, not as an error.
    EXPECT_EQ(onSession(session, "push", "Stop", {"org.test.pusher.task_alpha"}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(error(onSession(session, "push", "Start", {"org.test.pusher.task_none", QVariantMap(), QVariantMap()})),
              "ru.zyl.Launchwright.Error.TaskNotFound: No such task: org.test.pusher.task_none");
}

// Registers the same type first on the system bus and then on the session bus, and checks that
// both lead to one session with shared tasks.
TEST_F(TasksTest, SessionIsServedOnEveryBusItWasRequestedOn)
{
    appWithTasks("org.test.pusher", task("alpha", "push"));
    ASSERT_TRUE(startLaunchwright()) << log();

    // As the system service forwards a registration: over the system bus, then used there.
    const QDBusMessage forwarded = registerInvoker(system, "push");
    ASSERT_EQ(forwarded.type(), QDBusMessage::ReplyMessage) << error(forwarded) << log();
    EXPECT_EQ(forwarded.arguments().value(0).value<QDBusObjectPath>().path(), SessionPrefix + "push");
    // Subscribed before Start, so the announcement of the new task can't be missed.
    SessionSignals systemChanges(system, SessionPrefix + "push");
    const QDBusMessage started =
        onSession(system, "push", "Start", {"org.test.pusher.task_alpha", QVariantMap(), QVariantMap()});
    ASSERT_EQ(started.type(), QDBusMessage::ReplyMessage) << error(started) << log();
    const QString entry = "org.test.pusher.task_alpha " + QString::number(started.arguments().value(0).toInt());
    EXPECT_TRUE(systemChanges.waitForActive([&](const QStringList &tasks) { return tasks == QStringList{entry}; }));

    // The same session, now on the session bus too, with its own announcements there.
    const QDBusMessage local = registerInvoker(session, "push");
    ASSERT_EQ(local.type(), QDBusMessage::ReplyMessage) << error(local);
    // The second registration already lists the task started over the system bus, which a separate
    // session per bus would not show.
    EXPECT_EQ(
        activeTasks(qdbus_cast<QVariantMap>(local.arguments().value(1).value<QDBusArgument>()).value("ActiveTasks")),
        QStringList{entry});
    SessionSignals sessionChanges(session, SessionPrefix + "push");
    // Stopped over the session bus although it was started over the system bus; both buses then
    // have to announce the empty list.
    EXPECT_EQ(onSession(session, "push", "Stop", {"org.test.pusher.task_alpha"}).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(sessionChanges.waitForActive([](const QStringList &tasks) { return tasks.isEmpty(); })) << log();
    // This watcher stopped at the announcement with the running task, so it rejects that one again
    // and moves on to the empty list.
    EXPECT_TRUE(systemChanges.waitForActive([](const QStringList &tasks) { return tasks.isEmpty(); })) << log();
    // The session is shared between callers and offers no method by this name, so the call must
    // fail as unknown.
    EXPECT_EQ(onSession(system, "push", "CloseSession", {}).errorName().toStdString(),
              "org.freedesktop.DBus.Error.UnknownMethod");
}

} // namespace

#include "TasksTest.moc"
