#include "SystemServiceFixture.h"
#include "SystemTaskRoot.h"

#include "DBus/Types.h"

#include <boost/json/serialize.hpp>

namespace {

const QString InvokerPath = QStringLiteral("/ru/zyl/Launchwright/TaskInvoker1");
const QString RegisterInvoker = QStringLiteral("ru.zyl.Launchwright.TaskInvoker1.RegisterInvoker");
const QString SessionStart = QStringLiteral("ru.zyl.Launchwright.TaskInvokerSession1.Start");
const QString SessionStop = QStringLiteral("ru.zyl.Launchwright.TaskInvokerSession1.Stop");
const QString CloseSession = QStringLiteral("ru.zyl.Launchwright.TaskInvokerSession1.CloseSession");
const QString BackupSession = QStringLiteral("/ru/zyl/Launchwright/TaskInvokerSessions/backup");
// The unit name is the task id between "lw_task." and ".service", so it differs from the session
// path above, which ends in the task type alone.
const std::string BackupUnit = "lw_task.org.test.app.task_backup.service";
// The fake session is exported here as well, outside the TaskInvokerSessions folder, so that a
// test can show that the system service does not make it reachable.
const QString StrayPath = QStringLiteral("/ru/zyl/Launchwright/Stray");

// Takes the user's runtime manager's name as whoever runs it and prints every call it receives.
const char *const NameSquatter = R"(
import dbus, dbus.lowlevel, dbus.service, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SystemBus()
def received(connection, message):
    if isinstance(message, dbus.lowlevel.MethodCallMessage):
        print("called", message.get_member(), flush=True)
bus.add_message_filter(received)
name = dbus.service.BusName("ru.zyl.Launchwright.User", bus, do_not_queue=True)
print("owner", flush=True)
GLib.MainLoop().run()
)";

} // namespace

// The user's runtime manager's task invoker as the forwarding sees it: "push" gets a session that
// starts tasks as pid 4242, "bare" a reply without arguments, "stray" a session outside the sessions'
// folder, and "slow" no answer until the test sends one.
class FakeUserInvoker : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ru.zyl.Launchwright.TaskInvoker1")

public:
    // Empty until a "slow" registration arrives. The whole message is kept because a reply must
    // carry the serial and the sender of the call it answers.
    std::optional<QDBusMessage> slow;

public slots:
    void RegisterInvoker(const QString &taskType)
    {
        // Without this QtDBus would answer by itself with an empty reply as soon as the slot
        // returns. Here the slot sends its own reply, or for "slow" leaves that to the test.
        setDelayedReply(true);
        if (taskType == QLatin1String("slow")) {
            slow = message();
            return;
        }
        QDBusMessage reply = message().createReply();
        // "stray" names a path outside the sessions' folder, "bare" skips both branches and goes
        // out with no arguments, and other types get a path that ends in their own name, so "push"
        // gives ".../TaskInvokerSessions/push".
        if (taskType == QLatin1String("stray"))
            reply << QVariant::fromValue(QDBusObjectPath(QStringLiteral("/ru/zyl/Launchwright/Control1")))
                  << QVariantMap();
        else if (taskType != QLatin1String("bare"))
            reply << QVariant::fromValue(
                         QDBusObjectPath(QStringLiteral("/ru/zyl/Launchwright/TaskInvokerSessions/") + taskType))
                  << QVariantMap{
                         {QStringLiteral("ActiveTasks"), QVariant::fromValue(QVector<Launchwright::ActiveTask>{
                                                             {QStringLiteral("org.test.app.task_push"), 77, {}}})},
                         {QStringLiteral("AvailableTasks"),
                          QVariant::fromValue(QVector<Launchwright::AvailableTask>{})}};
        connection().send(reply);
    }
};

// The pid 4242 marks an answer as coming from here: the system service's own sessions answer a
// successful Start with 0 in these tests.
class FakeUserSession : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ru.zyl.Launchwright.TaskInvokerSession1")

public slots:
    int Start(const QString &, const QVariantMap &, const QVariantMap &) { return 4242; }
};

// Collects the property changes that reach a client.
class ChangedProperties : public QObject {
    Q_OBJECT

public:
    // Names pile up over all signals received, so a test waits until the list contains a property
    // and does not expect it in the first signal.
    QStringList names;

public slots:
    // Keeps the keys and drops the values; a test that needs the value reads it with
    // Properties.Get. Properties that are merely invalidated, the third argument, are not
    // recorded.
    void changed(const QString &, const QVariantMap &properties, const QStringList &) { names << properties.keys(); }
};

// The system service with systemd's manager (the stand-in) and an application that declares system tasks.
class SystemTasksTest : public SystemServiceTest {
protected:
    void SetUp() override
    {
        SystemServiceTest::SetUp();
        laySystemTaskRoot(root);
        // Both entries must be in place before a test starts the service, since a process gets its
        // environment at launch. The second one is the folder into which worksInSession writes.
        serviceEnvironment.insert(QStringLiteral("XDG_DATA_DIRS"),
                                  QString::fromStdString((root / "usr/share").string()));
        serviceEnvironment.insert(QStringLiteral("XDG_DATA_HOME"),
                                  QString::fromStdString((root / "home/.local/share").string()));
    }

    void startSystemd(const std::string &config = "{}")
    {
        systemd = std::make_unique<StandIn>("systemd1-standin", bus.address(), "org.freedesktop.systemd1", config);
    }

    // The members systemd received after its start-up listings, with their arguments.
    std::vector<std::string> systemdCalls(std::size_t atLeast) const
    {
        std::vector<std::string> calls;
        // The count covers the raw records, with the start-up calls that are dropped below. The
        // first test therefore asks for 6 to be left with three: Reload, StartUnit and
        // EnableUnitFiles.
        for (const auto &record : systemd->waitForRecords(atLeast)) {
            const std::string member(record.at("member").as_string());
            // rfind with position 0 matches only at the start of the name, so it drops the members
            // that begin with "List" without searching the rest.
            if (member != "Subscribe" && member.rfind("List", 0) != 0)
                calls.push_back(member + boost::json::serialize(record.at("args")));
        }
        return calls;
    }

    // Needs a registration of "backup" first, which brings the session object this calls. The
    // hints are GVariant text such as "{'User': <'nobody'>}", and the "{}" before them is the
    // empty startup info.
    Answer start(const QString &hints, const QString &task = QStringLiteral("org.test.app.task_backup"), int uid = 0)
    {
        return call(BackupSession, SessionStart, {task, QStringLiteral("{}"), hints}, uid);
    }

    // The user's runtime manager with the fake invoker and the session of "push", on its own connection.
    void serveUserInvoker()
    {
        // QtDBus can marshal the ActiveTask and AvailableTask arrays only after their types are
        // registered, so this precedes the first reply of the fake.
        DBus::registerTypes();
        user = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("user"));
        userOwned = true;
        ASSERT_TRUE(user.registerObject(InvokerPath, &userInvoker, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(user.registerObject(QStringLiteral("/ru/zyl/Launchwright/TaskInvokerSessions/push"), &userSession,
                                        QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(user.registerObject(StrayPath, &userSession, QDBusConnection::ExportAllSlots));
        // The name comes last: whoever sees it owned finds the objects already in place.
        ASSERT_TRUE(user.registerService(UserService));
    }

    // Turns a task type into one that is forwarded to the user's runtime manager. The tests call
    // it before they start the service.
    void worksInSession(const std::string &taskType)
    {
        root.write("home/.local/share/launchwright/task-types/" + taskType + ".conf",
                   "[TaskType]\nWorksInSession=true\n");
    }

    // Null until startSystemd; systemdCalls dereferences it without a check.
    std::unique_ptr<StandIn> systemd;
    FakeUserInvoker userInvoker;
    FakeUserSession userSession;
};

TEST_F(SystemTasksTest, AStartedTaskRunsAsAUnitWithItsPolicyUntilItIsStopped)
{
    startSystemd(
        R"({"unitChanges": {"*": {"StopUnit": {"ActiveState": "inactive", "SubState": "dead", "MainPID": 0}}}})");
    // A long idle time, so that the service does not leave the bus between the steps of the test.
    startService(QStringLiteral("60000"));
    const Answer registration = call(InvokerPath, RegisterInvoker, {QStringLiteral("backup")});
    EXPECT_EQ(registration.text,
              QStringLiteral("(objectpath '/ru/zyl/Launchwright/TaskInvokerSessions/backup', "
                             "{'ActiveTasks': <@a(sia{sv}) []>, 'AvailableTasks': <[('org.test.app.task_backup', "
                             "{'Conditions': <@as []>, 'Permissions': <['Internet']>})]>})"));

    const Answer started =
        start(QStringLiteral("{'User': <'nobody'>, 'DBusService': <'org.test.app.backup'>, 'Autostart': <2>}"));
    EXPECT_EQ(started.text, QStringLiteral("(0,)"));
    EXPECT_EQ(readFile(systemTaskUnitPath(root, "backup")), backupUnitText(root));
    EXPECT_EQ(readFile(systemTaskPolicyPath(root, "backup")), backupPolicyText());
    // The order matters: systemd has to reload before it knows the unit file just written, and
    // only then can it start the unit by name. For EnableUnitFiles, false means not just for this
    // boot, and true means that conflicting links are replaced.
    EXPECT_EQ(systemdCalls(6), (std::vector<std::string>{"Reload[]", "StartUnit[\"" + BackupUnit + "\",\"replace\"]",
                                                         "EnableUnitFiles[[\"" + BackupUnit + "\"],false,true]"}));

    ChangedProperties changes;
    // Subscribed before the unit changes, as a signal sent earlier would be lost.
    ASSERT_TRUE(client.connect(ServiceName, BackupSession, QStringLiteral("org.freedesktop.DBus.Properties"),
                               QStringLiteral("PropertiesChanged"), &changes,
                               SLOT(changed(QString, QVariantMap, QStringList))));
    QDBusMessage running = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.systemd1"), QStringLiteral("/org/freedesktop/systemd1"),
        QStringLiteral("ru.zyl.Talvor.StandIn.Systemd1Control"), QStringLiteral("EmitUnitPropertiesChanged"));
    // MainPID is unsigned in systemd's interface, hence 4242u; a plain 4242 would go out as a
    // signed integer.
    running << QString::fromStdString(BackupUnit)
            << QVariantMap{{QStringLiteral("ActiveState"), QStringLiteral("active")},
                           {QStringLiteral("SubState"), QStringLiteral("running")},
                           {QStringLiteral("MainPID"), 4242u}};
    ASSERT_EQ(client.call(running).type(), QDBusMessage::ReplyMessage);
    // The signal only tells that ActiveTasks changed. The Get below then reads the value, in which
    // the pid from the emitted change must appear.
    EXPECT_TRUE(spinUntil([&] { return changes.names.contains(QStringLiteral("ActiveTasks")); }));
    const QStringList getActive{QStringLiteral("ru.zyl.Launchwright.TaskInvokerSession1"),
                                QStringLiteral("ActiveTasks")};
    const Answer active = call(BackupSession, QStringLiteral("org.freedesktop.DBus.Properties.Get"), getActive);
    EXPECT_EQ(active.text, QStringLiteral("(<[('org.test.app.task_backup', 4242, @a{sv} {})]>,)"));

    EXPECT_EQ(call(BackupSession, SessionStop, {QStringLiteral("org.test.app.task_backup")}).text,
              QStringLiteral("(0,)"));
    EXPECT_FALSE(fs::exists(systemTaskUnitPath(root, "backup")));
    EXPECT_FALSE(fs::exists(systemTaskPolicyPath(root, "backup")));
    // The unit's change to inactive reaches the service as a signal of its own, apart from the
    // answer to Stop, so the list is polled until it is empty.
    EXPECT_TRUE(spinUntil([&] {
        return call(BackupSession, QStringLiteral("org.freedesktop.DBus.Properties.Get"), getActive).text ==
               QStringLiteral("(<@a(sia{sv}) []>,)");
    }));
}

// Covers refusals at three points: the registration, the check of the settings and caller in
// Start, and systemd itself. The first two must leave no unit or policy file.
TEST_F(SystemTasksTest, RefusedCallersAndSettingsStartNothing)
{
    // StartUnit fails here for any unit, with a message of its own that the last check recognises.
    startSystemd(
        R"({"methods": {"StartUnit": {"error": {"name": "org.freedesktop.DBus.Error.AccessDenied", "message": "not yours"}}}})");
    startService(QStringLiteral("60000"));
    const Answer stranger = call(InvokerPath, RegisterInvoker, {QStringLiteral("backup")}, 65534);
    EXPECT_TRUE(stranger.text.contains(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied")))
        << stranger.text.toStdString();
    // The task type becomes the last part of the session's path, so one with dots and a slash has
    // to be refused by name.
    const Answer badType = call(InvokerPath, RegisterInvoker, {QStringLiteral("../backup")});
    EXPECT_TRUE(
        badType.text.contains(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs: Invalid task type: ../backup")))
        << badType.text.toStdString();
    // Creates the session that the cases call. Without it they would fail for want of an object,
    // not because of their settings.
    ASSERT_TRUE(call(InvokerPath, RegisterInvoker, {QStringLiteral("backup")}).ok);

    // The error is matched as a part of the answer. Task and uid have defaults because most cases
    // vary only the hints.
    struct Case {
        QString hints;
        QString error;
        QString task = QStringLiteral("org.test.app.task_backup");
        int uid = 0;
    };
    // The DBusService with quotes would end the attribute in the policy file and add a second
    // allow element. "org.test.appx" begins with the text "org.test.app" but has no dot after it,
    // so comparing bare prefixes would wrongly accept it. The last case has valid settings and
    // differs in the caller's uid alone.
    const QList<Case> cases = {
        {QStringLiteral("{'User': <'root'>}"),
         QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs: User cannot be root")},
        {QStringLiteral("{'User': <'nobody'>, 'Weight': <5000>}"),
         QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs: Weight")},
        {QStringLiteral("{'User': <'nobody'>, 'DBusService': <'org.test.app.backup\"/><allow own=\"x'>}"),
         QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs: Invalid DBusService")},
        // A task owns only its application's names: the id itself or a name below it.
        {QStringLiteral("{'User': <'nobody'>, 'DBusService': <'ru.zyl.PKM'>}"),
         QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs: DBusService must lie under the application id "
                        "org.test.app: ru.zyl.PKM")},
        {QStringLiteral("{'User': <'nobody'>, 'DBusService': <'org.test.appx'>}"),
         QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs: DBusService must lie under")},
        {QStringLiteral("{'User': <'x'>, 'DBusService': <'ru.zyl.PKM'>}"),
         QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs")},
        {QStringLiteral("{'User': <'nobody'>}"),
         QStringLiteral("ru.zyl.Launchwright.Error.TaskNotFound: Task not found: org.test.app.task_none"),
         QStringLiteral("org.test.app.task_none")},
        {QStringLiteral("{'User': <'nobody'>}"), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
         QStringLiteral("org.test.app.task_backup"), 65534},
    };
    for (const Case &c : cases) {
        const Answer answer = start(c.hints, c.task, c.uid);
        EXPECT_TRUE(answer.text.contains(c.error)) << answer.text.toStdString();
        // Checked after each case, so a file left behind is reported together with the hints that
        // produced it.
        EXPECT_FALSE(fs::exists(systemTaskUnitPath(root, "backup"))) << c.hints.toStdString();
        EXPECT_FALSE(fs::exists(root / "etc/dbus-1/system.d/org.test.app.task_backup.conf")) << c.hints.toStdString();
    }
    const Answer refusedBySystemd = start(QStringLiteral("{'User': <'nobody'>}"));
    // Cuts the answer down to its first line and then to what follows "GDBus.Error:". The exact
    // comparison shows that systemd's error name and message reach the caller unchanged.
    EXPECT_EQ(refusedBySystemd.text.section(QLatin1Char('\n'), 0, 0).section(QStringLiteral("GDBus.Error:"), 1),
              QStringLiteral("org.freedesktop.DBus.Error.AccessDenied: not yours"));
}

// The service may take its bus name only once it knows the units that already run; otherwise an
// early client would see an empty list of active tasks. The same listing later decides which units
// a removal stops.
TEST_F(SystemTasksTest, TheNameWaitsForSystemdsListingsAndRemovalStopsTheApplicationsUnits)
{
    // Two units belong to org.test.app, one running and one enabled but inactive. The other two,
    // of another application and with no task name at all, must survive the removal.
    startSystemd(R"({"units": [
        {"name": "lw_task.org.test.app.task_backup.service", "activeState": "active", "subState": "running"},
        {"name": "lw_task.org.test.app.task_sync.service", "activeState": "inactive", "subState": "dead"},
        {"name": "lw_task.org.other.app.task_backup.service", "activeState": "active", "subState": "running"},
        {"name": "other.service", "activeState": "active", "subState": "running"}],
      "unitFiles": [{"path": "/etc/systemd/system/lw_task.org.test.app.task_sync.service", "state": "enabled"}],
      "methods": {"ListUnitsByPatterns": {"delayMs": 800}}})");
    startDaemon(environment(QStringLiteral("60000")));
    // The third record shows that the start-up calls have arrived, so the clock below starts while
    // the answer to the listing is still held back.
    ASSERT_NO_THROW(systemd->waitForRecords(3));
    QElapsedTimer listed;
    listed.start();
    ASSERT_TRUE(spinUntil([&] { return client.interface()->isServiceRegistered(ServiceName).value(); }));
    // The listing is delayed by 800 ms. The bound is 700 because the delay is already running when
    // the test starts its clock.
    EXPECT_GE(listed.elapsed(), 700);

    const Answer registration = call(InvokerPath, RegisterInvoker, {QStringLiteral("backup")});
    // The listing holds no MainPID, so the running task shows up with -1 as its pid.
    EXPECT_TRUE(
        registration.text.contains(QStringLiteral("{'ActiveTasks': <[('org.test.app.task_backup', -1, @a{sv} {})]>")))
        << registration.text.toStdString();

    EXPECT_TRUE(call(QStringLiteral("/ru/zyl/PKM/Hooks"), QStringLiteral("ru.zyl.PKM.Hooks.OnRemove"),
                     {QStringLiteral("org.test.app")})
                    .ok);
    std::vector<std::string> stops;
    ASSERT_TRUE(spinUntil([&] {
        // Every round reads the full record again. Without clearing, a single StopUnit seen in two
        // rounds would count as two and end the wait early.
        stops.clear();
        for (const std::string &call : systemdCalls(0)) {
            if (call.rfind("StopUnit", 0) == 0)
                stops.push_back(call);
        }
        return stops.size() >= 2;
    }));
    // The inactive sync unit is stopped too: the removal goes by the application's id in the unit
    // name and not by whether the unit runs.
    EXPECT_EQ(stops, (std::vector<std::string>{"StopUnit[\"lw_task.org.test.app.task_backup.service\",\"replace\"]",
                                               "StopUnit[\"lw_task.org.test.app.task_sync.service\",\"replace\"]"}));
}

// Looks at a removal from the session's side: the active task must vanish from ActiveTasks without
// a client calling Stop.
TEST_F(SystemTasksTest, RemovalLeavesNoRunningTaskOfTheApplicationInTheSessions)
{
    startSystemd(R"({"unitChanges": {"*": {
        "StartUnit": {"ActiveState": "active", "SubState": "running", "MainPID": 4242},
        "StopUnit": {"ActiveState": "inactive", "SubState": "dead", "MainPID": 0}}}})");
    startService(QStringLiteral("60000"));
    ASSERT_TRUE(call(InvokerPath, RegisterInvoker, {QStringLiteral("backup")}).ok);
    ASSERT_EQ(start(QStringLiteral("{'User': <'nobody'>}")).text, QStringLiteral("(0,)"));
    const QStringList getActive{QStringLiteral("ru.zyl.Launchwright.TaskInvokerSession1"),
                                QStringLiteral("ActiveTasks")};
    const auto active = [&] {
        return call(BackupSession, QStringLiteral("org.freedesktop.DBus.Properties.Get"), getActive).text;
    };
    // The task has to be seen running first. Otherwise the empty list after the removal could
    // simply be the one from before the start.
    ASSERT_TRUE(spinUntil([&] {
        return active() == QStringLiteral("(<[('org.test.app.task_backup', 4242, @a{sv} {})]>,)");
    })) << active().toStdString();

    EXPECT_TRUE(call(QStringLiteral("/ru/zyl/PKM/Hooks"), QStringLiteral("ru.zyl.PKM.Hooks.OnRemove"),
                     {QStringLiteral("org.test.app")})
                    .ok);
    EXPECT_TRUE(spinUntil([&] { return active() == QStringLiteral("(<@a(sia{sv}) []>,)"); })) << active().toStdString();
    EXPECT_FALSE(fs::exists(systemTaskUnitPath(root, "backup")));
}

// An open session must outweigh the idle time, and closing it must let the service exit again. All
// registrations come from the fixture's client connection, which stays on the bus, so it is
// CloseSession that ends the hold and not a client leaving.
TEST_F(SystemTasksTest, ARegisteredClientKeepsTheServiceAliveUntilItClosesItsSession)
{
    startSystemd();
    // The idle time leaves room for the second registration right after the session closes, which a
    // loaded machine may take a while to send.
    QProcess *daemon = startService(QStringLiteral("1500"));
    QDBusMessage registration =
        QDBusMessage::createMethodCall(ServiceName, InvokerPath, QStringLiteral("ru.zyl.Launchwright.TaskInvoker1"),
                                       QStringLiteral("RegisterInvoker"));
    registration << QStringLiteral("backup");
    ASSERT_EQ(client.call(registration).type(), QDBusMessage::ReplyMessage);
    // A condition that is never true makes this a plain wait that still runs the event loop. 1800
    // ms exceeds the idle time of 1500, so a service without a hold would be gone by now.
    spinUntil([] { return false; }, 1800);
    ASSERT_EQ(daemon->state(), QProcess::Running);

    const QDBusMessage closeSession = QDBusMessage::createMethodCall(
        ServiceName, BackupSession, QStringLiteral("ru.zyl.Launchwright.TaskInvokerSession1"),
        QStringLiteral("CloseSession"));
    EXPECT_EQ(client.call(closeSession).type(), QDBusMessage::ReplyMessage);
    // A closed session leaves the bus; the next registration gets a new one at the same path.
    EXPECT_TRUE(spinUntil([&] {
        // The session may leave the bus a little after the answer to CloseSession. Registering
        // again before that could meet the old object.
        return !call(BackupSession, QStringLiteral("org.freedesktop.DBus.Introspectable.Introspect"), {})
                    .text.contains(QStringLiteral("TaskInvokerSession1"));
    }));
    ASSERT_EQ(client.call(registration).type(), QDBusMessage::ReplyMessage);
    // The new session must be filled like the first one, so its available tasks are read and not
    // just its existence checked.
    const Answer available =
        call(BackupSession, QStringLiteral("org.freedesktop.DBus.Properties.Get"),
             {QStringLiteral("ru.zyl.Launchwright.TaskInvokerSession1"), QStringLiteral("AvailableTasks")});
    EXPECT_TRUE(available.text.contains(QStringLiteral("org.test.app.task_backup"))) << available.text.toStdString();
    EXPECT_EQ(daemon->state(), QProcess::Running);

    const QDBusMessage closed = client.call(closeSession);
    EXPECT_EQ(closed.type(), QDBusMessage::ReplyMessage) << closed.errorMessage().toStdString();
    EXPECT_EQ(exitCodeOf(daemon), 0);
}

// Checks forwarding in both directions: errors and replies of the user's side come back to the
// caller, and calls to the returned session path reach the fake session. Malformed replies become
// errors.
TEST_F(SystemTasksTest, SessionTypesAreForwardedToTheUsersRuntimeManager)
{
    for (const char *type : {"push", "bare", "stray"})
        worksInSession(type);
    startSystemd();
    startService(QStringLiteral("60000"));
    // Nobody owns the user's name yet, so the caller gets the bus's ServiceUnknown. The same
    // registration succeeds further down without a restart, which shows that the failure is not
    // remembered.
    const Answer nobodyThere = call(InvokerPath, RegisterInvoker, {QStringLiteral("push")});
    EXPECT_TRUE(nobodyThere.text.contains(QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")))
        << nobodyThere.text.toStdString();

    serveUserInvoker();
    const Answer push = call(InvokerPath, RegisterInvoker, {QStringLiteral("push")});
    EXPECT_EQ(
        push.text,
        QStringLiteral(
            "(objectpath '/ru/zyl/Launchwright/TaskInvokerSessions/push', "
            "{'ActiveTasks': <[('org.test.app.task_push', 77, @a{sv} {})]>, 'AvailableTasks': <@a(sa{sv}) []>})"));
    const QString pushSession = QStringLiteral("/ru/zyl/Launchwright/TaskInvokerSessions/push");
    EXPECT_EQ(call(pushSession, SessionStart,
                   {QStringLiteral("org.test.app.task_push"), QStringLiteral("{}"), QStringLiteral("{}")})
                  .text,
              QStringLiteral("(4242,)"));
    // The fake session has no CloseSession slot, so this answer comes from the system service
    // itself.
    EXPECT_EQ(call(pushSession, CloseSession, {}).text, QStringLiteral("()"));

    const Answer bare = call(InvokerPath, RegisterInvoker, {QStringLiteral("bare")});
    EXPECT_TRUE(bare.text.contains(QStringLiteral("org.freedesktop.DBus.Error.Failed: Reply without parameters!")))
        << bare.text.toStdString();
    const Answer stray = call(InvokerPath, RegisterInvoker, {QStringLiteral("stray")});
    EXPECT_TRUE(stray.text.contains(QStringLiteral("org.freedesktop.DBus.Error.Failed"))) << stray.text.toStdString();
    // The object does exist under the user's name, but a call to the same path of the system
    // service must fail.
    const Answer strayStart =
        call(StrayPath, SessionStart,
             {QStringLiteral("org.test.app.task_push"), QStringLiteral("{}"), QStringLiteral("{}")});
    EXPECT_FALSE(strayStart.ok) << strayStart.text.toStdString();
}

// Any process may try to take the user's name on the bus. The service has to compare the owner's
// uid with the current user and, if they differ, answer as if the name had no owner, without
// sending the owner anything.
TEST_F(SystemTasksTest, AnOwnerOfTheUsersNameOtherThanTheCurrentUserIsTreatedAsNoOwner)
{
    worksInSession("push");
    startSystemd();
    startService(QStringLiteral("60000"));
    const QString start = QStringLiteral("ru.zyl.Launchwright.Control1.Start");
    const QStringList application{QStringLiteral("org.example.App")};
    // The bus's own answer to a call of the name while nobody owns it.
    const Answer missing = call(ControlPath, start, application, 0, UserService);
    ASSERT_TRUE(missing.text.contains(QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")))
        << missing.text.toStdString();

    // Differs from 65534, the uid the script runs under, so the name's owner is not the current
    // user.
    setCurrentUser(100000);
    QProcess squatter;
    squatter.setProcessEnvironment(environment());
    squatter.start(QStringLiteral("setpriv"),
                   {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                    QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"), QString::fromLatin1(NameSquatter)});
    QByteArray heard;
    ASSERT_TRUE(spinUntil([&] {
        heard += squatter.readAllStandardOutput();
        // Also ends when the script has exited, so that a missing Python module shows up below
        // with its error output and not as a bare timeout.
        return heard.contains("owner\n") || squatter.state() == QProcess::NotRunning;
    }));
    ASSERT_EQ(heard, "owner\n") << squatter.readAllStandardError().toStdString();

    struct Case {
        QString path;
        QString method;
        QStringList arguments;
        int uid;
        QString answer;
    };
    // The first three cases expect the complete text the bus gave for an unowned name, so a caller
    // cannot tell the two situations apart. They cover launching, launch prevention and the task
    // invoker.
    const QList<Case> cases{
        {ControlPath, start, application, 0, missing.text},
        {SystemControlPath, QStringLiteral("ru.zyl.Launchwright.SystemControl1.PreventLaunch"), application, 0,
         missing.text},
        {InvokerPath, RegisterInvoker, {QStringLiteral("push")}, 0, missing.text},
        // Owning the name does not make its owner the session's user.
        {ControlPath, start, application, 65534, QStringLiteral("org.freedesktop.DBus.Error.AccessDenied")},
    };
    for (const Case &c : cases) {
        const Answer answer = call(c.path, c.method, c.arguments, c.uid);
        EXPECT_FALSE(answer.ok) << c.method.toStdString();
        EXPECT_TRUE(answer.text.contains(c.answer)) << c.method.toStdString() << ": " << answer.text.toStdString();
    }
    squatter.terminate();
    squatter.waitForFinished();
    // The script prints "called" and the member for each method call and flushes at once, so one
    // forwarded call would add a line here. Reading after the process has ended catches late
    // output.
    EXPECT_EQ(heard + squatter.readAllStandardOutput(), "owner\n");
}

// The hold starts with the forwarded call and passes to the client's proxy when the reply arrives.
// The inner block ends before the disconnect because Qt closes a named connection only after the
// last QDBusConnection object for it is gone.
TEST_F(SystemTasksTest, AForwardedRegistrationKeepsTheServiceAliveWhileItWaits)
{
    worksInSession("slow");
    startSystemd();
    serveUserInvoker();
    QProcess *daemon = startService(QStringLiteral("300"));
    {
        // A client of its own, which can leave the bus while the fixture's stays.
        QDBusConnection leaving =
            QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("leaving"));
        QDBusMessage registration =
            QDBusMessage::createMethodCall(ServiceName, InvokerPath, QStringLiteral("ru.zyl.Launchwright.TaskInvoker1"),
                                           QStringLiteral("RegisterInvoker"));
        registration << QStringLiteral("slow");
        // Must not block: the fake invoker runs in this same thread and can take the call only
        // while the event loop turns.
        QDBusPendingCallWatcher registered(leaving.asyncCall(registration));
        ASSERT_TRUE(spinUntil([&] { return userInvoker.slow.has_value(); }));
        // Three times the idle time of 300 ms, during which the unanswered call alone keeps the
        // service running.
        spinUntil([] { return false; }, 900);
        ASSERT_EQ(daemon->state(), QProcess::Running);

        QDBusMessage reply = userInvoker.slow->createReply();
        reply << QVariant::fromValue(QDBusObjectPath(QStringLiteral("/ru/zyl/Launchwright/TaskInvokerSessions/slow")))
              << QVariantMap();
        // Goes out on the connection that received the call, since the service expects the answer
        // from there.
        user.send(reply);
        ASSERT_TRUE(spinUntil([&] { return registered.isFinished(); }));
        EXPECT_FALSE(registered.isError()) << registered.error().message().toStdString();
    }
    // The client held the proxy; once it has left the bus, nothing keeps the service.
    QDBusConnection::disconnectFromBus(QStringLiteral("leaving"));
    EXPECT_EQ(exitCodeOf(daemon), 0);
}

#include "SystemTasksTest.moc"
