#include "SystemServiceFixture.h"

// The first process must own the bus name before the second is started, otherwise either of them
// could be the one that is refused with exit code 1.
TEST_F(SystemServiceTest, ASecondInstanceIsRefusedAndTerminationEndsTheServiceWell)
{
    QProcess *first = startService(QStringLiteral("60000"));
    QProcess *second = startDaemon(environment(QStringLiteral("60000")));
    EXPECT_EQ(exitCodeOf(second), 1);
    EXPECT_TRUE(second->readAllStandardError().contains("couldn't register service"));
    // QProcess::terminate() sends SIGTERM on Unix, so an exit code of 0 means the service turned
    // the signal into an orderly end.
    first->terminate();
    EXPECT_EQ(exitCodeOf(first), 0);
}

TEST_F(SystemServiceTest, QuitsOneIntervalAfterItsLastRegistration)
{
    // "0" and text fall back to five seconds: those two run side by side, each on a bus of its own.
    PrivateBus zeroBus("lw-system-zero");
    // Two services on one bus would compete for the same name and the later one would exit with 1
    // at once, without showing its interval.
    PrivateBus textBus("lw-system-text");
    QElapsedTimer elapsed;
    // The clock starts before any process does, so start-up time can only lengthen the measured
    // spans and the lower bounds below stay valid.
    elapsed.start();
    QProcess *shortInterval = startDaemon(environment(QStringLiteral("250")));
    QProcessEnvironment zeroEnv = environment(QStringLiteral("0"));
    zeroEnv.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QString::fromStdString(zeroBus.address()));
    QProcessEnvironment textEnv = environment(QStringLiteral("abc"));
    textEnv.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QString::fromStdString(textBus.address()));
    QProcess *zero = startDaemon(zeroEnv);
    QProcess *text = startDaemon(textEnv);

    EXPECT_EQ(exitCodeOf(shortInterval), 0);
    // Taken before the two longer runs are waited for, so that it measures the short interval
    // alone. The lower bound is 250 * 95 / 100 = 237 ms in integer arithmetic.
    const qint64 shortEnd = elapsed.elapsed();
    // Qt's coarse timers may fire up to 5 % early.
    EXPECT_GE(shortEnd, 250 * 95 / 100);
    // Well below the five-second fallback, with room for a loaded machine's process start-up.
    EXPECT_LT(shortEnd, 4900);
    // The wait is given as 15000 ms because it has to outlast the five-second fallback plus
    // start-up.
    EXPECT_EQ(exitCodeOf(zero, 15000), 0);
    EXPECT_EQ(exitCodeOf(text, 15000), 0);
    // Read once both have ended, so the bound of 4750 ms applies to the later of the two.
    EXPECT_GE(elapsed.elapsed(), 5000 * 95 / 100);
}

TEST_F(SystemServiceTest, ForwardsSystemControlCallsToTheUsersRuntimeManager)
{
    serveUserRuntimeManager();
    startService(QStringLiteral("60000"));

    EXPECT_TRUE(call(SystemControlPath, QStringLiteral("ru.zyl.Launchwright.SystemControl1.PreventLaunch"),
                     {QStringLiteral("org.test.probe")})
                    .ok);
    // The block was set through the SystemControl path and is seen here through the Control path,
    // which shows that both paths lead to the same manager. The manager's own error name has to
    // reach the caller unchanged.
    const Answer blocked =
        call(ControlPath, QStringLiteral("ru.zyl.Launchwright.Control1.Start"), {QStringLiteral("org.test.probe")});
    EXPECT_FALSE(blocked.ok);
    EXPECT_TRUE(blocked.text.contains(QStringLiteral("ru.zyl.Launchwright.Error.ApplicationBlocked")))
        << blocked.text.toStdString();

    // Introspection of a forwarded path has to describe the manager's object, so a method such as
    // PreventLaunch must be listed in the answer.
    const Answer introspection =
        call(SystemControlPath, QStringLiteral("org.freedesktop.DBus.Introspectable.Introspect"), {});
    EXPECT_TRUE(introspection.text.contains(QStringLiteral("PreventLaunch"))) << introspection.text.toStdString();

    const Answer denied = call(SystemControlPath, QStringLiteral("ru.zyl.Launchwright.SystemControl1.AllowLaunch"),
                               {QStringLiteral("org.test.probe")}, 65534);
    EXPECT_TRUE(denied.text.contains(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied")))
        << denied.text.toStdString();
    // The application is still blocked, so the refused AllowLaunch did not take effect in the
    // manager. Checking the error text alone would not show that.
    EXPECT_TRUE(systemControl.blocked.contains(QStringLiteral("org.test.probe")));

    // The spy listens on the client connection for signals sent by the service, while the change
    // below is sent from the runtime manager's connection. What the spy receives has therefore
    // been relayed by the service.
    PropertiesSpy spy;
    ASSERT_TRUE(client.connect(ServiceName, SystemControlPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                               QStringLiteral("PropertiesChanged"), &spy,
                               SLOT(changed(QString, QVariantMap, QStringList))));
    QDBusMessage changed = QDBusMessage::createSignal(
        SystemControlPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
    // PropertiesChanged carries three arguments: interface, changed values and invalidated names.
    // The empty list has to be appended too, or the signature would not match the three-argument
    // slot.
    changed << QStringLiteral("ru.zyl.Launchwright.SystemControl1") << QVariantMap{{QStringLiteral("Blocked"), 1}}
            << QStringList();
    ASSERT_TRUE(user.send(changed));
    // The signal is delivered by the event loop, so the test has to keep it turning until the slot
    // has run.
    EXPECT_TRUE(spinUntil([&] { return !spy.interfaces.isEmpty(); }));
    EXPECT_EQ(spy.interfaces, QStringList{QStringLiteral("ru.zyl.Launchwright.SystemControl1")});
}

TEST_F(SystemServiceTest, TheSessionUserMayCallTheForwardedObjectsAndOtherUsersMayNot)
{
    // The current user is set before the service starts. The runtime manager below then runs under
    // the same uid, 65534, as the session user's own manager would.
    setCurrentUser(65534);
    startService(QStringLiteral("60000"));
    QProcess session;
    session.setProcessEnvironment(environment());
    // The manager has to be a separate process here, because the bus takes a peer's uid from its
    // connection. Clearing the groups keeps it from retaining the supplementary groups of the
    // test's own user.
    session.start(QStringLiteral("setpriv"),
                  {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                   QStringLiteral(FAKE_USER_RUNTIME_MANAGER)});
    // The calls below need the manager's name to be on the bus; without this wait they could be
    // answered with an unknown-service error instead.
    ASSERT_TRUE(spinUntil([&] { return client.interface()->isServiceRegistered(UserService).value(); }))
        << session.readAllStandardError().toStdString();

    const QString start = QStringLiteral("ru.zyl.Launchwright.Control1.Start");
    const Answer own = call(ControlPath, start, {QStringLiteral("org.example.App")}, 65534);
    EXPECT_EQ(own.text, QStringLiteral("('org.example.App',)")) << own.text.toStdString();
    // Uid 1 is neither root nor the session user, so it stands for any other local account.
    const Answer other = call(ControlPath, start, {QStringLiteral("org.example.App")}, 1);
    EXPECT_TRUE(other.text.contains(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied")))
        << other.text.toStdString();
    // The process is ended and waited for while its QProcess still exists, since the destructor
    // would kill a program that is still running.
    session.terminate();
    session.waitForFinished();
}

// With nothing owning the user's name, the bus itself answers the forwarded call with
// ServiceUnknown. The service has to hand that error to its caller rather than stay silent or
// replace it.
TEST_F(SystemServiceTest, PassesTheBusErrorOnWhenNoUserRuntimeManagerRuns)
{
    startService(QStringLiteral("60000"));
    const Answer answer = call(SystemControlPath, QStringLiteral("ru.zyl.Launchwright.SystemControl1.PreventLaunch"),
                               {QStringLiteral("org.test.probe")});
    EXPECT_TRUE(answer.text.contains(QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")))
        << answer.text.toStdString();
}

TEST_F(SystemServiceTest, AForwardedCallLongerThanTheIntervalKeepsTheServiceAlive)
{
    serveUserRuntimeManager();
    QProcess *daemon = startService(QStringLiteral("200"));
    // From this process: a program started now might reach the service only after its short interval.
    QDBusMessage wait = QDBusMessage::createMethodCall(ServiceName, SystemControlPath,
                                                       QStringLiteral("ru.zyl.Launchwright.SystemControl1"),
                                                       QStringLiteral("WaitForNotRunning"));
    wait << QStringLiteral("org.test.probe");
    QDBusPendingCallWatcher waiting(client.asyncCall(wait));
    // From here on the request has passed through the service and lies with the manager, so the
    // pause below measures an open call and not its delivery.
    ASSERT_TRUE(spinUntil([&] { return systemControl.pendingWait.has_value(); }));
    // The condition never holds, so this runs the event loop for the full 600 ms, three times the
    // 200 ms interval. Its result is of no interest.
    spinUntil([] { return false; }, 600);
    EXPECT_EQ(daemon->state(), QProcess::Running);

    // The reply travels back through the service to the waiting client. With no call open any
    // more, the service can run out its interval and end with 0.
    user.send(systemControl.pendingWait->createReply());
    ASSERT_TRUE(spinUntil([&] { return waiting.isFinished(); }));
    EXPECT_FALSE(waiting.isError()) << waiting.error().message().toStdString();
    EXPECT_EQ(exitCodeOf(daemon), 0);
}

TEST_F(SystemServiceTest, SetEnabledWritesThePerUserFileForAuthorisedCallersOnly)
{
    startService(QStringLiteral("60000"));
    const QString set = QStringLiteral("ru.zyl.am.Autostart.SetEnabled");
    EXPECT_TRUE(call(QStringLiteral("/ru/zyl/am"), set,
                     {QStringLiteral("100000"), QStringLiteral("org.example.App"), QStringLiteral("true")})
                    .ok);
    // The group name joins application and uid with a vertical bar, which the settings file holds
    // percent-escaped as %7C. The uid appears in the file name as well.
    EXPECT_EQ(readFile(root / "var/lib/am/apps/org.example.App/100000.conf"),
              "[org.example.App%7C100000]\nautostart=true\n");

    const Answer denied =
        call(QStringLiteral("/ru/zyl/am"), set,
             {QStringLiteral("100000"), QStringLiteral("org.example.Other"), QStringLiteral("true")}, 65534);
    EXPECT_TRUE(denied.text.contains(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied")))
        << denied.text.toStdString();
    // A refused call must not even leave an empty folder for the application behind.
    EXPECT_FALSE(fs::exists(root / "var/lib/am/apps/org.example.Other"));

    // One refused request: the method, its arguments as text, and a part of the error that the
    // answer has to contain.
    struct Case {
        QString method;
        QStringList arguments;
        QString error;
    };
    // The lower limits differ: GetEnabled takes uids from 0 and has a separate error for -1, while
    // SetEnabled refuses only what is below -1, since -1 means all users there. The last case has
    // a valid uid but an application name that would lead out of the apps folder, so it fails when
    // writing and the error names uid 5.
    const QList<Case> cases = {
        {QStringLiteral("ru.zyl.am.Autostart.GetEnabled"),
         {QStringLiteral("-1")},
         QStringLiteral(
             "org.freedesktop.DBus.Error.NotSupported: GetEnabled() method does not support UID -1 (all users)")},
        {QStringLiteral("ru.zyl.am.Autostart.GetEnabled"),
         {QStringLiteral("-2")},
         QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs: UID cannot be less than 0")},
        {set,
         {QStringLiteral("-2"), QStringLiteral("org.example.App"), QStringLiteral("true")},
         QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs: UID cannot be less than -1")},
        {set,
         {QStringLiteral("5"), QStringLiteral("../escape"), QStringLiteral("true")},
         QStringLiteral("org.qtproject.QtDBus.Error.InternalError: Failed to set autostart value for user with UID 5")},
    };
    for (const Case &c : cases) {
        const Answer answer = call(QStringLiteral("/ru/zyl/am"), c.method, c.arguments);
        EXPECT_TRUE(answer.text.contains(c.error)) << answer.text.toStdString();
    }
}

TEST_F(SystemServiceTest, MergesDefaultsAllUsersAndPerUserFilesAndDropsFilesOfRemovedUsers)
{
    // Three layers are laid down, from weakest to strongest: vendor defaults, the all-users file
    // and the per-user file. Hidden is on in the first two and off for uid 100000; Everyone is off
    // by default and on for all users.
    root.write("etc/am/conf.d/vendor/defaults.conf",
               "[org.example.Default]\nautostart=true\n[org.example.Hidden]\nautostart=true\n"
               "[org.x%7Cabc]\nautostart=true\n[org.example.Everyone]\nautostart=false\n");
    root.write("var/lib/am/apps/org.example.Everyone/all-users.conf", "[org.example.Everyone]\nautostart=true\n");
    root.write("var/lib/am/apps/org.example.Hidden/all-users.conf", "[org.example.Hidden]\nautostart=true\n");
    root.write("var/lib/am/apps/org.example.Hidden/100000.conf", "[org.example.Hidden%7C100000]\nautostart=false\n");
    // Gone and Kept hold files for uid 7, which the start-up cleanup is expected to drop. Gone has
    // nothing else, so its folder goes too, while Kept must retain its all-users file.
    root.write("var/lib/am/apps/org.example.Gone/7.conf", "[org.example.Gone%7C7]\nautostart=true\n");
    root.write("var/lib/am/apps/org.example.Kept/7.conf", "[org.example.Kept%7C7]\nautostart=true\n");
    root.write("var/lib/am/apps/org.example.Kept/all-users.conf", "[org.example.Kept]\nautostart=false\n");
    startService(QStringLiteral("60000"));

    // Nothing waits here, so the cleanup has to be finished by the time startService returns.
    EXPECT_FALSE(fs::exists(root / "var/lib/am/apps/org.example.Gone"));
    EXPECT_FALSE(fs::exists(root / "var/lib/am/apps/org.example.Kept/7.conf"));
    EXPECT_TRUE(fs::exists(root / "var/lib/am/apps/org.example.Kept/all-users.conf"));

    // Turns the printed answer into a sorted, space-separated list, so that the order of the names
    // does not matter. For example "(['org.b', 'org.a'],)" loses brackets, quotes and spaces to
    // become "org.b,org.a,", the empty last part is skipped, and the result is "org.a org.b".
    const auto enabled = [&](const QString &uid) {
        QString text = call(QStringLiteral("/ru/zyl/am"), QStringLiteral("ru.zyl.am.Autostart.GetEnabled"), {uid}).text;
        QStringList names =
            text.remove(QRegularExpression(QStringLiteral("[(\\[\\])' ]"))).split(QLatin1Char(','), Qt::SkipEmptyParts);
        names.sort();
        return names.join(QLatin1Char(' ')).toStdString();
    };
    // Hidden is missing because the per-user false beats both layers below it. For uid 0 there is
    // no such file, so Hidden is on. The default written for org.x with "abc" in place of a uid
    // counts for uid 0 and for no other user asked about here.
    EXPECT_EQ(enabled(QStringLiteral("100000")), "org.example.Default org.example.Everyone");
    EXPECT_EQ(enabled(QStringLiteral("0")), "org.example.Default org.example.Everyone org.example.Hidden org.x");
}

TEST_F(SystemServiceTest, OnRemoveDropsTheAutostartDataOfAnApplicationForAuthorisedCallers)
{
    root.write("var/lib/am/apps/org.example.App/all-users.conf", "[org.example.App]\nautostart=true\n");
    startService(QStringLiteral("60000"));
    const QString hooks = QStringLiteral("/ru/zyl/PKM/Hooks");
    const QString onRemove = QStringLiteral("ru.zyl.PKM.Hooks.OnRemove");

    const Answer denied = call(hooks, onRemove, {QStringLiteral("org.example.App")}, 65534);
    EXPECT_TRUE(denied.text.contains(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied")))
        << denied.text.toStdString();
    // The data must survive the refused call, so the permission check has to come before the
    // removal.
    EXPECT_TRUE(fs::exists(root / "var/lib/am/apps/org.example.App"));

    EXPECT_TRUE(call(hooks, onRemove, {QStringLiteral("org.example.App")}).ok);
    EXPECT_FALSE(fs::exists(root / "var/lib/am/apps/org.example.App"));
    // Removing an application that has no autostart data counts as success, so the hook can be
    // called for packages that never used autostart.
    EXPECT_TRUE(call(hooks, onRemove, {QStringLiteral("org.example.Never")}).ok);

    // Joined to the apps folder, "../x" would point beside it. The name has to be refused with an
    // error, and the parent folder must still be there afterwards.
    const Answer escape = call(hooks, onRemove, {QStringLiteral("../x")});
    EXPECT_TRUE(
        escape.text.contains(QStringLiteral("org.freedesktop.DBus.Error.Failed: Failed to remove application ../x")))
        << escape.text.toStdString();
    EXPECT_TRUE(fs::exists(root / "var/lib/am"));
}

TEST_F(SystemServiceTest, ACallerWhoseProcessEntryNamesAnotherUserIsRefused)
{
    // The caller's pid gets a root-owned entry, as when a root process reuses a gone caller's pid.
    fs::remove(root / "proc");
    // An empty folder takes the place of the process table under the scratch root, so the entry
    // made by the caller below is the one the service can find there.
    fs::create_directories(root / "proc");
    startService(QStringLiteral("60000"));
    QProcess caller;
    caller.setProcessEnvironment(environment());
    // The shell makes a folder named after its own pid while it still runs as the test's user,
    // then replaces itself by exec. The pid stays the same through setpriv and gdbus, so the bus
    // reports uid 1 for a process whose entry belongs to another user. "$0" is the scratch root,
    // passed as the first argument after the script.
    caller.start(
        QStringLiteral("sh"),
        {QStringLiteral("-c"),
         QStringLiteral("mkdir \"$0/proc/$$\" && exec setpriv --reuid=1 --regid=1 --clear-groups gdbus call --system "
                        "--dest ru.zyl.Launchwright --object-path /ru/zyl/am --method ru.zyl.am.Autostart.SetEnabled "
                        "1 org.example.App true"),
         QString::fromStdString(root.path().string())});
    ASSERT_TRUE(spinUntil([&] { return caller.state() == QProcess::NotRunning; }));
    EXPECT_TRUE(caller.readAllStandardError().contains("org.freedesktop.DBus.Error.AccessDenied"));
    EXPECT_FALSE(fs::exists(root / "var/lib/am/apps/org.example.App"));
}

// nss_wrapper makes the C library read users and groups from the two files, so nobody can be a
// member of the group "privileged" without any change to the machine. It is loaded into the
// service alone, as that is the process which looks up the caller's membership.
TEST_F(SystemServiceTest, ThePrivilegedGroupMaySetAutostart)
{
    root.write("nss/passwd", "root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/bin/sh\n");
    root.write("nss/group", "root:x:0:\nnogroup:x:65534:\nprivileged:x:990:nobody\n");
    QProcessEnvironment env = environment(QStringLiteral("60000"));
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral("libnss_wrapper.so"));
    env.insert(QStringLiteral("NSS_WRAPPER_PASSWD"), QString::fromStdString((root / "nss/passwd").string()));
    env.insert(QStringLiteral("NSS_WRAPPER_GROUP"), QString::fromStdString((root / "nss/group").string()));
    startDaemon(env);
    // startDaemon is used because of the changed environment, so the test waits for the bus name
    // itself before it calls.
    ASSERT_TRUE(spinUntil([&] { return client.interface()->isServiceRegistered(ServiceName).value(); }));

    const Answer answer =
        call(QStringLiteral("/ru/zyl/am"), QStringLiteral("ru.zyl.am.Autostart.SetEnabled"),
             {QStringLiteral("65534"), QStringLiteral("org.example.App"), QStringLiteral("true")}, 65534);
    EXPECT_TRUE(answer.ok) << answer.text.toStdString();
    EXPECT_TRUE(fs::exists(root / "var/lib/am/apps/org.example.App/65534.conf"));
}

TEST_F(SystemServiceTest, LauncherStartsEnabledApplicationsAndOpensLinksGoingOnPastFailures)
{
    // The launcher drops the files of users the user manager does not list, as the service does.
    users.reset();
    users = std::make_unique<StandIn>("usermanager-standin", bus.address(), "org.kestraneos.usermanager",
                                      R"({"users": [{"name": "root", "id": 0}]})");
    // The launcher runs as the test's own user, so that user has to be the current one for its
    // requests to be accepted and matched with the 0.conf files below.
    setCurrentUser(::getuid());
    serveUserRuntimeManager();
    startService(QStringLiteral("60000"));
    root.write("share/applications/org.example.App.desktop",
               "[Desktop "
               "Entry]\nType=Application\nName=App\nExec=app\n[X-Application]\nOrganizationName=org."
               "example\nApplicationName=App\n");
    // The space in the URL is deliberate: the link has to arrive as one argument and not be split
    // in two.
    root.write("share/applications/org.example.Link.desktop",
               "[Desktop Entry]\nType=Link\nName=Link\nURL=https://example.org/a page\n");
    // Missing has autostart data but no desktop file, so starting it fails. The other two must
    // still be handled.
    for (const char *name : {"org.example.App", "org.example.Link", "org.example.Missing"})
        root.write(std::string("var/lib/am/apps/") + name + "/0.conf",
                   std::string("[") + name + "%7C0]\nautostart=true\n");
    root.write("bin/xdg-open", "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> \"$XDG_OPEN_LOG\"\n", fs::perms(0755));

    QProcessEnvironment env = environment();
    // Both data paths point into the scratch root, so desktop files installed on the machine
    // cannot affect the result.
    env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((root / "share").string()));
    env.insert(QStringLiteral("XDG_DATA_DIRS"), QString::fromStdString((root / "none").string()));
    env.insert(QStringLiteral("XDG_OPEN_LOG"), QString::fromStdString((root / "xdg-open.log").string()));
    // The scratch folder comes first in PATH, so the recording script is found before a real
    // xdg-open, while the other programs stay reachable.
    env.insert(QStringLiteral("PATH"),
               QString::fromStdString((root / "bin").string()) + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    QProcess *launcher = startDaemon(env, {QStringLiteral("--launcher")});
    EXPECT_EQ(exitCodeOf(launcher), 0);
    const QString log = QString::fromUtf8(launcher->readAllStandardError());

    EXPECT_TRUE(control.started.contains(QStringLiteral("org.example.App"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("couldn't autostart: \"org.example.Missing\"")));
    // The shell makes the file before it writes the line.
    ASSERT_TRUE(spinUntil([&] { return readFile(root / "xdg-open.log").find('\n') != std::string::npos; }))
        << log.toStdString();
    EXPECT_EQ(readFile(root / "xdg-open.log"), "1|https://example.org/a page\n");
}

namespace {

// Queues connections of its own for the user's name behind its owner, then sends property changes
// on the forwarded paths as if it were the user's runtime manager.
const char *const SignalStranger = R"py(
import sys, dbus
queued = []
for _ in range(32):
    connection = dbus.bus.BusConnection(sys.argv[1])
    connection.request_name("ru.zyl.Launchwright.User", 0)
    queued.append(connection)
bus = dbus.bus.BusConnection(sys.argv[1])
for _ in range(50):
    for path in ("/ru/zyl/Launchwright/SystemControl1", "/ru/zyl/Launchwright/Control1"):
        signal = dbus.lowlevel.SignalMessage(path, "org.freedesktop.DBus.Properties", "PropertiesChanged")
        signal.append("ru.zyl.Launchwright.SystemControl1", dbus.Dictionary({"Blocked": 1}, signature="sv"),
                      dbus.Array([], signature="s"))
        bus.send_message(signal)
bus.flush()
)py";

// Calls each method that takes caller text with 1 MiB of control bytes and bidirectional overrides.
const char *const HostileArguments = R"py(
import sys, dbus
bus = dbus.bus.BusConnection(sys.argv[1])
hostile = ("\x1b[31m\x07\n\r\u202e\u2066x" * (1 << 20))[: 1 << 20]
for path, interface, method, signature, arguments in (
        ("/ru/zyl/Launchwright/TaskInvoker1", "ru.zyl.Launchwright.TaskInvoker1", "RegisterInvoker", "s", (hostile,)),
        ("/ru/zyl/am", "ru.zyl.am.Autostart", "SetEnabled", "isb", (0, hostile, True)),
        ("/ru/zyl/PKM/Hooks", "ru.zyl.PKM.Hooks", "OnRemove", "s", (hostile,))):
    try:
        bus.call_blocking("ru.zyl.Launchwright", path, interface, method, signature, arguments)
        print(method, "answered")
    except dbus.DBusException as error:
        print(method, error.get_dbus_name())
)py";

} // namespace

// Any sender's property change used to cost the service a question to the user manager and one to
// the bus per queued owner of the user's name, before the sender was even compared.
TEST_F(SystemServiceTest, AStrangersPropertyChangesCostTheServiceNoQuestion)
{
    serveUserRuntimeManager();
    startService(QStringLiteral("60000"));
    // A forwarded call is answered once the service has chosen the user's runtime manager.
    ASSERT_TRUE(call(SystemControlPath, QStringLiteral("ru.zyl.Launchwright.SystemControl1.AllowLaunch"),
                     {QStringLiteral("org.test.probe")})
                    .ok);
    PropertiesSpy spy;
    ASSERT_TRUE(client.connect(ServiceName, SystemControlPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                               QStringLiteral("PropertiesChanged"), &spy,
                               SLOT(changed(QString, QVariantMap, QStringList))));
    QDBusMessage changed = QDBusMessage::createSignal(
        SystemControlPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
    changed << QStringLiteral("ru.zyl.Launchwright.SystemControl1") << QVariantMap{{QStringLiteral("Blocked"), 1}}
            << QStringList();
    // What the user manager has been asked once the service hears the user's runtime manager: the
    // service's questions before a relayed signal reach the user manager before the test's own.
    const auto questionsOnceRelayed = [&](int relayed) {
        EXPECT_TRUE(user.send(changed));
        EXPECT_TRUE(spinUntil([&] { return spy.interfaces.size() == relayed; }));
        EXPECT_EQ(client
                      .call(QDBusMessage::createMethodCall(
                          QStringLiteral("org.kestraneos.usermanager"), QStringLiteral("/"),
                          QStringLiteral("org.kestraneos.usermanager"), QStringLiteral("currentUser")))
                      .type(),
                  QDBusMessage::ReplyMessage);
        const auto records = users->records();
        return std::count_if(records.begin(), records.end(),
                             [](const auto &record) { return record.at("member") == "currentUser"; });
    };
    const auto before = questionsOnceRelayed(1);

    QProcess stranger;
    stranger.setProcessEnvironment(environment());
    stranger.start(QStringLiteral("setpriv"),
                   {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                    QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"), QString::fromLatin1(SignalStranger),
                    QString::fromStdString(bus.address())});
    // The stranger has flushed its 50 rounds of two signals and exited before the next genuine
    // change is sent. Its 100 signals are thus ahead of that change, and a service that asked once
    // for each would raise the count by 100.
    ASSERT_TRUE(spinUntil([&] { return stranger.state() == QProcess::NotRunning; }));
    ASSERT_EQ(stranger.exitCode(), 0) << stranger.readAllStandardError().toStdString();

    EXPECT_EQ(questionsOnceRelayed(2), before + 1) << "only the test's own question";
    // The total is cumulative: one genuine change before the stranger and one after it.
    EXPECT_EQ(spy.interfaces.size(), 2) << "no stranger's change relayed";
}

TEST_F(SystemServiceTest, AMebibyteOfControlBytesInAnArgumentAddsAFewHundredBytesToTheLog)
{
    QProcess *daemon = startService(QStringLiteral("60000"));
    // Discards what was logged during start-up, so that the size checked at the end covers the
    // calls alone.
    daemon->readAllStandardError();
    // Runs the calling script under the given uid and returns what it printed, one line per
    // method. For uid 0 no options are passed and setpriv simply starts Python as the current
    // user.
    const auto hostile = [&](int uid) {
        QStringList argv;
        if (uid != 0)
            argv << QStringLiteral("--reuid=%1").arg(uid) << QStringLiteral("--regid=%1").arg(uid)
                 << QStringLiteral("--clear-groups");
        argv << QStringLiteral("/usr/bin/python3") << QStringLiteral("-c") << QString::fromLatin1(HostileArguments)
             << QString::fromStdString(bus.address());
        QProcess caller;
        caller.setProcessEnvironment(environment());
        caller.start(QStringLiteral("setpriv"), argv);
        EXPECT_TRUE(spinUntil([&] { return caller.state() == QProcess::NotRunning; }, 60000));
        return QString::fromUtf8(caller.readAllStandardOutput());
    };
    // An unprivileged caller gets the same refusal from all three methods, whatever the argument
    // holds. Root passes that check below, and there each method rejects the text with an error of
    // its own.
    EXPECT_EQ(hostile(65534).toStdString(), std::string("RegisterInvoker org.freedesktop.DBus.Error.AccessDenied\n"
                                                        "SetEnabled org.freedesktop.DBus.Error.AccessDenied\n"
                                                        "OnRemove org.freedesktop.DBus.Error.AccessDenied\n"));
    EXPECT_EQ(hostile(0).toStdString(), std::string("RegisterInvoker org.freedesktop.DBus.Error.InvalidArgs\n"
                                                    "SetEnabled org.qtproject.QtDBus.Error.InternalError\n"
                                                    "OnRemove org.freedesktop.DBus.Error.Failed\n"));
    // The last line is written before the last answer.
    const QByteArray added = daemon->readAllStandardError();
    // The limit is 1200 bytes for all six calls together, although a single argument holds more
    // than a million characters. The argument can therefore be logged only in shortened form.
    EXPECT_LE(added.size(), 3 * 400) << added.left(4096).toStdString();
    // The cast matters where char is signed: a UTF-8 byte of 0x80 or above would be negative there
    // and count as a control byte. Newlines are allowed because they end the log lines.
    const auto raw = std::find_if(added.begin(), added.end(), [](char c) {
        return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f;
    });
    EXPECT_EQ(raw, added.end()) << "a raw control byte at " << raw - added.begin();
}
