// Background tasks through the real program: applications' own Tasks1, and the task invoker sessions
// that privileged services run tasks of one type through, on either bus. Tasks are lw-test-app runs.
#include "DBus/Types.h"
#include "launchwright-qt5/TaskInvoker.h"
#include "support/WaitFor.h"
#include "support/launchwright/LaunchwrightFixture.h"
#include "support/qt/SpinUntil.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QJsonObject>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>

namespace fs = std::filesystem;
using TestSupport::Process;

namespace {

const QString InvokerPath = QStringLiteral("/ru/zyl/Launchwright/TaskInvoker1");
const QString InvokerInterface = QStringLiteral("ru.zyl.Launchwright.TaskInvoker1");
const QString SessionInterface = QStringLiteral("ru.zyl.Launchwright.TaskInvokerSession1");
// Ends in a slash so that a type can be appended as the last path element: "push" gives
// /ru/zyl/Launchwright/TaskInvokerSessions/push. The type goes in unescaped, so it has to be a
// valid D-Bus path element by itself.
const QString SessionPrefix = QStringLiteral("/ru/zyl/Launchwright/TaskInvokerSessions/");
const QString TasksPath = QStringLiteral("/ru/zyl/Launchwright/Tasks1");
const QString TasksInterface = QStringLiteral("ru.zyl.Launchwright.Tasks1");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
/// The manager without its debug lines: each call's trace would take one of the few lines a minute
/// that the test's user gets, and leave none for the warnings that the tests look for.
const std::string WarningsOnly = "QT_LOGGING_RULES=*.debug=false";

// Property values come in two shapes. The reply to Properties.Get carries a QDBusVariant, while
// values of a QVariantMap decoded by qdbus_cast have already lost that layer. Removing it only
// when it is there lets the helpers below take either.
QVariant unwrap(const QVariant &value)
{
    return value.userType() == qMetaTypeId<QDBusVariant>() ? value.value<QDBusVariant>().variant() : value;
}

/// "id pid" per running task, from an ActiveTasks value.
QStringList activeTasks(const QVariant &value)
{
    QStringList tasks;
    // QtDBus hands over structures and arrays as an undecoded QDBusArgument, so the array is
    // demarshalled here into the struct that Types.h declares.
    for (const auto &task : qdbus_cast<QVector<Launchwright::ActiveTask>>(unwrap(value).value<QDBusArgument>())) {
        // Sits in the helper so that each test reading active tasks also checks that their details
        // are empty. EXPECT rather than ASSERT, because a function that returns a value cannot use
        // ASSERT.
        EXPECT_TRUE(task.details.isEmpty());
        // The pid is part of the text so that comparing with an entry such as
        // "org.test.pusher.task_alpha 4321" proves that this very run is listed, not merely some
        // run of the task.
        tasks << task.taskId + ' ' + QString::number(task.pid);
    }
    return tasks;
}

/// The task ids of an AvailableTasks value.
QStringList availableIds(const QVariant &value)
{
    QStringList ids;
    for (const auto &task : qdbus_cast<QVector<Launchwright::AvailableTask>>(unwrap(value).value<QDBusArgument>()))
        ids << task.taskId;
    return ids;
}

/// "PropertiesChanged" of task invoker sessions as one bus delivers them.
class SessionSignals : public QObject {
    Q_OBJECT
public:
    SessionSignals(QDBusConnection bus, const QString &path)
    {
        // The empty service name accepts any sender, and the path narrows the match to one
        // session. Signals sent before this subscription are lost, so construct the object before
        // the action whose announcement is awaited.
        bus.connect({}, path, PropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                    SLOT(onSignal(QDBusMessage)));
    }
    /// Waits for an announced value of `property` that satisfies `predicate`, looking at each
    /// announcement once per property.
    template <typename Predicate>
    bool waitFor(const QString &property, Predicate predicate)
    {
        // Each property has its own position in m_received, starting at 0. A wait for ActiveTasks
        // may therefore pass over messages that a later wait for AvailableTasks still has to see.
        // The reference stays valid while spinning, as the slot appends to m_received and leaves
        // m_next alone.
        int &next = m_next[property];
        return spinUntil([&] {
            // Starts from the stored position rather than from the newest message, so an
            // announcement that arrived before waitFor was called, for instance during a blocking
            // call, still counts.
            for (; next < m_received.size(); ++next) {
                // PropertiesChanged carries the interface name, the map of changed values and the
                // list of invalidated names, so the values are argument 1.
                const QVariantMap changed =
                    qdbus_cast<QVariantMap>(m_received.at(next).arguments().value(1).value<QDBusArgument>());
                // A message may announce other properties only, so the key is checked first.
                // Without that the predicate would get an invalid QVariant, which decodes to an
                // empty list and would satisfy a wait for "no active tasks".
                if (changed.contains(property) && predicate(changed.value(property)))
                    return true;
            }
            return false;
        });
    }
    template <typename Predicate>
    bool waitForActive(Predicate predicate)
    {
        return waitFor("ActiveTasks", [&](const QVariant &value) { return predicate(activeTasks(value)); });
    }

private:
    // Kept in order of arrival and never trimmed, because m_next stores indexes into this list.
    QList<QDBusMessage> m_received;
    QHash<QString, int> m_next;

private slots:
    void onSignal(const QDBusMessage &message) { m_received.append(message); }
};

// Fixture for both buses. Its helpers return the raw reply message instead of asserting on it, so
// the same call serves tests that expect success and tests that expect a particular D-Bus error.
class TasksTest : public LaunchwrightTest {
protected:
    QDBusConnection session = QDBusConnection::sessionBus();
    QDBusConnection system = QDBusConnection::systemBus();

    TasksTest()
    {
        DBus::registerTypes();
        // Tasks always start through the sandbox; this one records and runs them as they are.
        root.installFirejail(records / "firejail");
        // The Exec lines written by task() name /usr/bin/lw-test-app, so the test binary has to be
        // found under that path in the fixture's root.
        fs::create_symlink(LW_TEST_APP_FOR_TESTS, root("/usr/bin/lw-test-app"));
    }

    std::string task(const std::string &name, const std::string &type, const std::string &options = {}) const
    {
        // One desktop file section, ending in a newline so that several can be concatenated. The
        // task's id joins application and section name: "alpha" in org.test.pusher becomes
        // org.test.pusher.task_alpha. The records directory is the program's first argument, and
        // `options` follow it. Permissions holds two entries and Conditions one, which the tests
        // expect back as lists of that length.
        return "[X-Task " + name + "]\nType=" + type + "\nExec=/usr/bin/lw-test-app " + records.string() + " " +
               options + "\nPermissions=Internet;Location\nConditions=Once\n";
    }

    QDBusMessage registerInvoker(QDBusConnection bus, const QString &type)
    {
        // A successful reply holds the session's object path as argument 0 and its current
        // properties as argument 1.
        return call(bus, InvokerPath, InvokerInterface, QStringLiteral("RegisterInvoker"), {type});
    }
    QDBusMessage onSession(QDBusConnection bus, const QString &type, const QString &method, const QVariantList &args)
    {
        // Builds the path from the type instead of taking it from a registration, so a test can
        // also address a session that was never registered.
        return call(bus, SessionPrefix + type, SessionInterface, method, args);
    }
    std::string waitForLog(const std::string &line)
    {
        std::string text;
        // Searches the whole log from its start, so a line written before the call satisfies it at
        // once. The text is assigned inside the condition so that a timeout prints what was last
        // read. The failure is not fatal, and the caller still gets that text.
        EXPECT_TRUE(TestSupport::waitFor([&] { return (text = log()).find(line) != std::string::npos; }))
            << "no \"" << line << "\" in:\n"
            << text;
        return text;
    }

    std::string cgroupFile(const std::string &controller, const std::string &relative) const
    {
        // Groups lie below /user/<uid>, and a task's own group below that is
        // <application>/task_<name>, as in org.test.pusher/task_alpha.
        return readFile(root.cgroup(controller, "/user/" + std::to_string(::getuid()), relative));
    }
};

TEST_F(TasksTest, InvokerSessionListsStartsAndStopsTasks)
{
    app("org.test.pusher", {}, task("alpha", "push") + task("beta", "sync"));
    ASSERT_TRUE(startLaunchwright({WarningsOnly})) << log();

    // One session per type, whoever asks; types differ by case.
    const QDBusMessage first = registerInvoker(session, "push");
    ASSERT_EQ(first.type(), QDBusMessage::ReplyMessage) << error(first) << log();
    const QString path = first.arguments().value(0).value<QDBusObjectPath>().path();
    EXPECT_EQ(path, SessionPrefix + "push");
    EXPECT_EQ(registerInvoker(session, "push").arguments().value(0).value<QDBusObjectPath>().path(), path);
    EXPECT_EQ(registerInvoker(session, "Push").arguments().value(0).value<QDBusObjectPath>().path(),
              SessionPrefix + "Push");

    const QVariantMap properties = qdbus_cast<QVariantMap>(first.arguments().value(1).value<QDBusArgument>());
    // QVariantMap sorts its keys, so this comparison does not depend on the order in which the
    // properties were sent.
    EXPECT_EQ(properties.keys(), (QStringList{"ActiveTasks", "AvailableTasks"}));
    EXPECT_TRUE(activeTasks(properties.value("ActiveTasks")).isEmpty());
    const auto available = qdbus_cast<QVector<Launchwright::AvailableTask>>(
        unwrap(properties.value("AvailableTasks")).value<QDBusArgument>());
    // Only alpha is of type "push"; beta is "sync" and must be left out. Fatal, because the next
    // lines read element 0.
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
    // The first dictionary holds the task's parameters, the second its start hints. The bytes 0x36
    // and 0x34 are the characters "6" and "4", hence the "64" expected in cpu.shares below. Layout
    // is a nested map, the structure that has to be dropped with a warning while the start still
    // succeeds.
    const auto started = Process::run(
        {"gdbus", "call", "--address", address, "--dest", "ru.zyl.Launchwright", "--object-path", path.toStdString(),
         "--method", "ru.zyl.Launchwright.TaskInvokerSession1.Start", "org.test.pusher.task_alpha",
         "{'Params': <['one', 'two']>}",
         "{'CGroups': <@a{say} {'cpu.shares': [byte 0x36, 0x34]}>, 'Priority': <3>, 'Layout': <{'a': 'b'}>}"});
    ASSERT_EQ(started.exitCode, 0) << started.err << log();
    // gdbus prints the reply as a tuple such as "(4321,)". Skipping the first character leaves the
    // number in front, and stoi stops at the comma.
    const int pid = std::stoi(started.out.substr(1));
    ASSERT_GT(pid, 0) << started.out << log();
    // Read without waiting, so this also requires the group's value to be written before Start
    // replies.
    EXPECT_EQ(cgroupFile("cpu", "org.test.pusher/task_alpha/cpu.shares"), "64");
    waitForLog("Unexpected complex D-Bus type for hint Layout");
    const QString entry = "org.test.pusher.task_alpha " + QString::number(pid);
    EXPECT_TRUE(changes.waitForActive([&](const QStringList &tasks) { return tasks == QStringList{entry}; })) << log();
    // The started program writes its record itself, possibly after Start has replied with its pid,
    // so the file has to be waited for.
    EXPECT_TRUE(TestSupport::waitFor([&] { return fs::exists(record(pid)); }));
    EXPECT_NE(readFile(record(pid)).find("arg:one\narg:two\n"), std::string::npos) << readFile(record(pid));

    // A task of another type is served, and is no active task of this one.
    const QDBusMessage other =
        onSession(session, "push", "Start", {"org.test.pusher.task_beta", QVariantMap(), QVariantMap()});
    ASSERT_EQ(other.type(), QDBusMessage::ReplyMessage) << error(other);
    EXPECT_GT(other.arguments().value(0).toInt(), 0);
    // Starting beta should change nothing in this session's list, so there is no announcement to
    // wait for. The property is read directly instead.
    const QDBusMessage current =
        call(session, path, PropertiesInterface, "Get", {SessionInterface, QStringLiteral("ActiveTasks")});
    EXPECT_EQ(activeTasks(current.arguments().value(0)), QStringList{entry}) << error(current);

    const QDBusMessage stopped = onSession(session, "push", "Stop", {"org.test.pusher.task_alpha"});
    EXPECT_EQ(stopped.type(), QDBusMessage::ReplyMessage) << error(stopped);
    EXPECT_TRUE(changes.waitForActive([](const QStringList &tasks) { return tasks.isEmpty(); })) << log();
    // The task is no longer running here; stopping it again must still give a normal reply and not
    // an error.
    EXPECT_EQ(onSession(session, "push", "Stop", {"org.test.pusher.task_alpha"}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(error(onSession(session, "push", "Start", {"org.test.pusher.task_none", QVariantMap(), QVariantMap()})),
              "ru.zyl.Launchwright.Error.TaskNotFound: No such task: org.test.pusher.task_none");

    // A newly installed application's task of the type is announced once the desktop files are read again.
    app("org.test.late", {}, task("gamma", "push"));
    // The application was added while the manager was running. The list expected below has the new
    // task ahead of the older one and still lacks beta, which is of another type.
    call(session, "/ru/zyl/Launchwright/Control1", "ru.zyl.Launchwright.Control1", "Reload");
    EXPECT_TRUE(changes.waitFor("AvailableTasks", [](const QVariant &value) {
        return availableIds(value) == QStringList{"org.test.late.task_gamma", "org.test.pusher.task_alpha"};
    })) << log();
}

TEST_F(TasksTest, SessionIsServedOnEveryBusItWasRequestedOn)
{
    app("org.test.pusher", {}, task("alpha", "push"));
    ASSERT_TRUE(startLaunchwright()) << log();

    // As the system service forwards a registration: over the system bus, then used there.
    const QDBusMessage forwarded = registerInvoker(system, "push");
    ASSERT_EQ(forwarded.type(), QDBusMessage::ReplyMessage) << error(forwarded) << log();
    EXPECT_EQ(forwarded.arguments().value(0).value<QDBusObjectPath>().path(), SessionPrefix + "push");
    // Subscribed after registering but before Start, so the announcement of the new task cannot be
    // missed.
    SessionSignals systemChanges(system, SessionPrefix + "push");
    const QDBusMessage started =
        onSession(system, "push", "Start", {"org.test.pusher.task_alpha", QVariantMap(), QVariantMap()});
    ASSERT_EQ(started.type(), QDBusMessage::ReplyMessage) << error(started) << log();
    const QString entry = "org.test.pusher.task_alpha " + QString::number(started.arguments().value(0).toInt());
    EXPECT_TRUE(systemChanges.waitForActive([&](const QStringList &tasks) { return tasks == QStringList{entry}; }));

    // The same session, now on the session bus too, with its own announcements there.
    const QDBusMessage local = registerInvoker(session, "push");
    ASSERT_EQ(local.type(), QDBusMessage::ReplyMessage) << error(local);
    // The task was started over the system bus, yet the registration reply on the session bus
    // already lists it with the same pid. A client that registers late needs no signal to learn
    // the current state.
    EXPECT_EQ(
        activeTasks(qdbus_cast<QVariantMap>(local.arguments().value(1).value<QDBusArgument>()).value("ActiveTasks")),
        QStringList{entry});
    SessionSignals sessionChanges(session, SessionPrefix + "push");
    EXPECT_EQ(onSession(session, "push", "Stop", {"org.test.pusher.task_alpha"}).type(), QDBusMessage::ReplyMessage);
    // One Stop, sent over the session bus, has to be announced on both buses. Each observer is
    // subscribed to one of them, so both are checked.
    EXPECT_TRUE(sessionChanges.waitForActive([](const QStringList &tasks) { return tasks.isEmpty(); })) << log();
    EXPECT_TRUE(systemChanges.waitForActive([](const QStringList &tasks) { return tasks.isEmpty(); })) << log();
    // UnknownMethod rather than UnknownObject: the session object is still there on the system bus
    // and merely has no such method.
    EXPECT_EQ(onSession(system, "push", "CloseSession", {}).errorName().toStdString(),
              "org.freedesktop.DBus.Error.UnknownMethod");
}

// Services reach the invoker through the platform's client library; both must read the wire alike.
TEST_F(TasksTest, PlatformClientLibraryMirrorsAndStartsTheTypesTasks)
{
    app("org.test.pusher", {}, task("alpha", "push"));
    ASSERT_TRUE(startLaunchwright()) << log();
    Launchwright::TaskInvoker invoker(session, "push");
    // Empty until the callback has run, which separates "not ready yet" from "ready without an
    // error", as an Error converts to false when there is none.
    std::optional<Launchwright::Error> ready;
    invoker.onReady([&](const Launchwright::Error &error) { ready = error; });
    ASSERT_TRUE(spinUntil([&] { return ready.has_value(); })) << log();
    ASSERT_FALSE(*ready) << ready->message.toStdString();
    ASSERT_EQ(invoker.availableTasks().size(), 1);
    EXPECT_EQ(invoker.availableTasks().at(0).id, "org.test.pusher.task_alpha");
    EXPECT_EQ(invoker.availableTasks().at(0).properties.value("Permissions").toStringList(),
              (QStringList{"Internet", "Location"}));

    // Negative means that the callback has not run. The callbacks write to locals by reference, so
    // the test spins until they have run before it goes on.
    int pid = -1;
    invoker.start("org.test.pusher.task_alpha", {}, {}, [&](int started, const Launchwright::Error &error) {
        EXPECT_FALSE(error) << error.message.toStdString();
        pid = started;
    });
    ASSERT_TRUE(spinUntil([&] { return pid >= 0; })) << log();
    EXPECT_GT(pid, 0);
    // The library's own list is waited for separately, since the reply to Start does not prove
    // that the list has been updated yet.
    EXPECT_TRUE(spinUntil([&] { return invoker.activeTasks().size() == 1 && invoker.activeTasks().at(0).pid == pid; }))
        << log();
}

TEST_F(TasksTest, ApplicationsTasksReportTheirStatesToTheFirstInstanceOnly)
{
    // The task listens as applications do: it asks for its lifecycle state and its tasks' states.
    app("org.test.first", "--listen", task("alpha", "push", "--listen") + task("beta", "push"));
    app("org.test.second", "--listen");
    ASSERT_TRUE(startLaunchwright({WarningsOnly})) << log();
    const int first = startDebug("org.test.first");
    const int other = startDebug("org.test.second");
    // Both applications have read their initial states before anything is started, so the later
    // TaskStateChanged lines come from the calls below.
    busRecord(first, "GetAll State=[alpha=0 beta=0]\n");
    busRecord(other, "GetAll State=[]\n");

    const auto start = [&](const QString &id, const QJsonObject &hints) {
        return call(session, TasksPath, TasksInterface, "Start", {id, QStringList(), QVariant::fromValue(hints)});
    };
    // Callers get the same error text for every bad hint; only the log says which one was wrong.
    // That is why each case also waits for its own log line.
    EXPECT_EQ(error(start("org.test.first.task_alpha", {{"Autostart", "x"}})),
              "org.freedesktop.DBus.Error.InvalidArgs: Invalid start hints");
    waitForLog("Autostart needs to be a boolean");
    EXPECT_EQ(error(start("org.test.first.task_alpha", {{"StartDelay", 1}, {"Aaa", 1}})),
              "org.freedesktop.DBus.Error.InvalidArgs: Invalid start hints");
    waitForLog("Client passed invalid key: Aaa");
    EXPECT_EQ(error(start("org.test.first.task_none", {})),
              "ru.zyl.Launchwright.Error.TaskNotFound: No such task: org.test.first.task_none");

    const QDBusMessage started = start("org.test.first.task_alpha", {{"Autostart", false}});
    ASSERT_EQ(started.type(), QDBusMessage::ReplyMessage) << error(started) << log();
    // The whole list is sent although only alpha changed: alpha goes to 1 and beta is repeated as
    // 0.
    busRecord(first, "TaskStateChanged [alpha=1 beta=0]\n");

    // The task's record is found by elimination. Only three processes run with --listen, so the
    // .bus file belonging to neither application is the task's. Giving --listen to another program
    // in this test would make that ambiguous.
    fs::path taskRecord;
    EXPECT_TRUE(TestSupport::waitFor([&] {
        for (const auto &entry : fs::directory_iterator(records))
            if (entry.path().extension() == ".bus" && entry.path() != record(first, ".bus") &&
                entry.path() != record(other, ".bus"))
                taskRecord = entry.path();
        return !taskRecord.empty() && readFile(taskRecord).find("GetAll") != std::string::npos;
    })) << log();
    EXPECT_NE(readFile(taskRecord)
                  .find("GetProperties ru.zyl.Launchwright.Error.ProcessNotHandled Client not handled by the runtime "
                        "manager\n"),
              std::string::npos)
        << readFile(taskRecord);

    const QDBusMessage stopped = call(session, TasksPath, TasksInterface, "Stop", {"org.test.first.task_alpha", false});
    EXPECT_EQ(stopped.type(), QDBusMessage::ReplyMessage) << error(stopped);
    busRecord(first, "TaskStateChanged [alpha=0 beta=0]\n");
    // Beta was never started, and stopping it must still succeed.
    EXPECT_EQ(call(session, TasksPath, TasksInterface, "Stop", {"org.test.first.task_beta", true}).type(),
              QDBusMessage::ReplyMessage);
    // Neither the task, registered under its own id, nor another application heard of the task.
    EXPECT_EQ(readFile(taskRecord).find("TaskStateChanged"), std::string::npos) << readFile(taskRecord);
    // These checks for absence come last on purpose. The first application has by now recorded
    // both the start and the stop, so the announcements have certainly been sent.
    EXPECT_EQ(readFile(record(other, ".bus")).find("TaskStateChanged"), std::string::npos)
        << readFile(record(other, ".bus"));
}

// An unknown hint key went into the log as the caller sent it: live terminal escapes, forged lines
// and 200 KB a call, as often as any session client liked.
TEST_F(TasksTest, UnknownHintKeyIsLoggedEscapedCutAndAFewTimesAMinute)
{
    ASSERT_TRUE(startLaunchwright()) << log();
    // waitForLog returns the whole log, so its present length is kept to cut off the startup
    // output before sizes and lines are measured.
    const std::size_t logged = log().size();
    // Combines a terminal escape, a line break followed by a plausible log line, a character that
    // reverses text direction, and 200000 characters of padding.
    const QString key = QStringLiteral("\x1b[2J\nforged: root logged in \u202e") + QString(200000, 'k');
    // No application is installed in this test, yet the expected error concerns the hints: they
    // are checked before the task id is looked up. `this->call` is needed because the loop
    // variable hides the method.
    for (int call = 0; call < 20; ++call)
        EXPECT_EQ(
            error(this->call(session, TasksPath, TasksInterface, "Start",
                             {"org.test.first.task_alpha", QStringList(), QVariant::fromValue(QJsonObject{{key, 1}})})),
            "org.freedesktop.DBus.Error.InvalidArgs: Invalid start hints");

    const std::string written = waitForLog("Client passed invalid key: ").substr(logged);
    EXPECT_EQ(written.find('\x1b'), std::string::npos);
    EXPECT_EQ(written.find("\nforged"), std::string::npos);
    // Twenty calls with the full key would write about 4 MB; all of them together must stay below
    // 20480 bytes.
    EXPECT_LT(written.size(), std::size_t(20 * 1024));
    std::size_t lines = 0;
    // The first search demands the escaped form, with the escape and line break spelled out as
    // \x1b and \x0a. Later searches use the plain prefix and start one character further on, so
    // each logged occurrence is counted once.
    for (std::size_t at = written.find("Client passed invalid key: \\x1b[2J\\x0aforged"); at != std::string::npos;
         at = written.find("Client passed invalid key:", at + 1))
        ++lines;
    EXPECT_GE(lines, 1u);
    // Twenty identical calls may leave at most five lines, and the check above demands at least
    // one, so the warning is limited but not silenced.
    EXPECT_LE(lines, 5u) << written;
}

TEST_F(TasksTest, LaunchedApplicationMayNeitherRegisterAnInvokerNorStartAnotherApplicationsTasks)
{
    app("org.test.pusher", {}, task("alpha", "push"));
    const std::string out = (records / "calls").string();
    const std::string gdbus = "gdbus call --session --dest ru.zyl.Launchwright --object-path ";
    // Both calls run inside a launched application, one after the other, with their errors
    // appended to the same file. "done" marks that both have finished, and exec lets sleep take
    // over the shell's process so that the application stays alive meanwhile.
    script("org.other.caller",
           gdbus + InvokerPath.toStdString() + " --method ru.zyl.Launchwright.TaskInvoker1.RegisterInvoker push >>" +
               out + " 2>&1\n" + gdbus + TasksPath.toStdString() +
               " --method ru.zyl.Launchwright.Tasks1.Start org.test.pusher.task_alpha '[]' '{}' >>" + out +
               " 2>&1\necho done >>" + out + "\nexec sleep 60\n");
    ASSERT_TRUE(startLaunchwright()) << log();
    startDebug("org.other.caller");
    std::string calls;
    // Waits for the final marker, not just for the file, so that both replies are complete before
    // they are searched.
    ASSERT_TRUE(TestSupport::waitFor([&] { return (calls = readFile(out)).find("done") != std::string::npos; }))
        << log();
    EXPECT_NE(calls.find("AccessDenied: Client not allowed to register a task invoker\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("AccessDenied: Cannot start another app's tasks\n"), std::string::npos) << calls;
    // Nothing was exported for the refused registration.
    EXPECT_EQ(onSession(session, "push", "Stop", {"org.test.pusher.task_alpha"}).errorName().toStdString(),
              "org.freedesktop.DBus.Error.UnknownObject");
}

} // namespace

#include "TasksTest.moc"
