// The runtime manager's front end to end: the real `launchwright` on private buses, called the way its
// clients call it (Qt D-Bus, gdbus, other users through setpriv), starting real lw-test-app instances.
#include "Core/Error.h"
#include "DBus/Intents.h"
#include "DBus/Types.h"
#include "support/WaitFor.h"
#include "support/launchwright/LaunchwrightFixture.h"
#include "support/qt/SpinUntil.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDomDocument>
#include <QFile>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using TestSupport::Process;

namespace {

const QString ControlPath = QStringLiteral("/ru/zyl/Launchwright/Control1");
const QString ControlInterface = QStringLiteral("ru.zyl.Launchwright.Control1");
const QString SystemControlPath = QStringLiteral("/ru/zyl/Launchwright/SystemControl1");
const QString SystemControlInterface = QStringLiteral("ru.zyl.Launchwright.SystemControl1");
const QString IntentsPath = QStringLiteral("/ru/zyl/Launchwright/Intents1");
const QString IntentsInterface = QStringLiteral("ru.zyl.Launchwright.Intents1");

/// Signals of Control1 as one bus delivers them.
class ControlSignals : public QObject {
    Q_OBJECT
public:
    explicit ControlSignals(QDBusConnection bus)
    {
        for (const char *name : {"Started", "Terminated"})
            bus.connect({}, ControlPath, ControlInterface, QString::fromLatin1(name), this,
                        SLOT(onSignal(QDBusMessage)));
    }
    /// The details of the first signal `member` for `id`, once it came.
    QVariantMap waitFor(const QString &member, const QString &id)
    {
        QVariantMap found;
        spinUntil([&] {
            for (const QDBusMessage &message : received)
                if (message.member() == member && message.arguments().value(0).toString() == id) {
                    found = qdbus_cast<QVariantMap>(message.arguments().value(1).value<QDBusArgument>());
                    return true;
                }
            return false;
        });
        return found;
    }
    QList<QDBusMessage> received;

private slots:
    void onSignal(const QDBusMessage &message) { received.append(message); }
};

/// A field of "/proc/<pid>/status" in kB ("VmRSS", "VmHWM").
long statusKb(pid_t pid, const char *field)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

bool running(pid_t pid)
{
    return ::kill(pid, 0) == 0;
}

class LaunchwrightServiceTest : public LaunchwrightTest {
protected:
    QDBusConnection session = QDBusConnection::sessionBus();
    QDBusConnection system = QDBusConnection::systemBus();

    /// Starts an application for a privileged caller; its instance id and pid.
    std::pair<QString, int> startDebug(const QString &id)
    {
        const QDBusMessage reply = call(session, ControlPath, ControlInterface, QStringLiteral("StartDebug"),
                                        {id, QVariantMap{{"sandbox", false}}});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString() << log();
        const QVariantMap details = qdbus_cast<QVariantMap>(reply.arguments().value(1).value<QDBusArgument>());
        return {reply.arguments().value(0).toString(), details.value("Pid").toInt()};
    }

    static std::string error(const QDBusMessage &reply)
    {
        return (reply.errorName() + ": " + reply.errorMessage()).toStdString();
    }

    /// Lets other users reach the socket of the bus at `address`.
    static void openToOtherUsers(const std::string &address)
    {
        const auto start = address.find("path=") + 5;
        for (fs::path dir = fs::path(address.substr(start, address.find(',', start) - start)).parent_path();
             dir != dir.root_path(); dir = dir.parent_path())
            fs::permissions(dir, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    }

    /// Starts the manager, which other users can then call on the session bus; its resident size in kB.
    long startForOtherUsers()
    {
        EXPECT_TRUE(startLaunchwright()) << log();
        openToOtherUsers(sessionAddress());
        return statusKb(program->pid(), "VmRSS");
    }

    static Process::Options busEnvironment()
    {
        Process::Options options;
        options.timeout = std::chrono::seconds(15);
        return options;
    }
};

TEST_F(LaunchwrightServiceTest, StartDebugFromGdbusRepliesAndAnnouncesTheStartOnBothBuses)
{
    app("org.test.probe");
    ASSERT_TRUE(startLaunchwright()) << log();
    ControlSignals onSession(session), onSystem(system);

    const auto result = Process::run({"gdbus", "call", "--session", "--dest", "ru.zyl.Launchwright", "--object-path",
                                      ControlPath.toStdString(), "--method", "ru.zyl.Launchwright.Control1.StartDebug",
                                      "org.test.probe", "{'sandbox': <false>}"},
                                     busEnvironment());
    ASSERT_EQ(result.exitCode, 0) << result.err << log();
    EXPECT_NE(result.out.find("('org.test.probe', {'Pid': <"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("'StartReason': <uint32 4>"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("'RequestorId': <''>"), std::string::npos) << result.out;

    const QVariantMap onSessionDetails = onSession.waitFor("Started", "org.test.probe");
    EXPECT_EQ(onSessionDetails.value("StartReason").toUInt(), 4u);
    EXPECT_EQ(onSystem.waitFor("Started", "org.test.probe").value("Pid"), onSessionDetails.value("Pid"));

    const QDBusMessage listed = call(session, ControlPath, ControlInterface, "GetRunningApplications");
    ASSERT_EQ(listed.type(), QDBusMessage::ReplyMessage) << error(listed);
    const auto apps =
        qdbus_cast<QVector<Launchwright::RunningApplication>>(listed.arguments().value(0).value<QDBusArgument>());
    ASSERT_EQ(apps.size(), 1);
    EXPECT_EQ(apps[0].appInstanceId, "org.test.probe");
    EXPECT_EQ(apps[0].pid, onSessionDetails.value("Pid").toInt());
    EXPECT_EQ(apps[0].startReason, 4u);
}

TEST_F(LaunchwrightServiceTest, StartDebugOfAFurtherInstanceRepliesThatInstancesPid)
{
    app("org.test.multi", {}, "X-Tuvo-Single-Instance=no\n");
    ASSERT_TRUE(startLaunchwright()) << log();
    ControlSignals onSession(session);
    const auto first = startDebug("org.test.multi");
    const auto second = startDebug("org.test.multi");
    ASSERT_NE(first.first, second.first);
    EXPECT_EQ(second.first.left(second.first.indexOf(".instance_")), "org.test.multi") << second.first.toStdString();
    for (const auto &[instance, pid] : {first, second}) {
        SCOPED_TRACE(instance.toStdString());
        EXPECT_GT(pid, 0);
        EXPECT_EQ(onSession.waitFor("Started", instance).value("Pid").toInt(), pid);
    }
}

TEST_F(LaunchwrightServiceTest, TerminateEndsTheInstanceWithStopReasonFiveAndRefusesUnknownIds)
{
    app("org.test.probe");
    ASSERT_TRUE(startLaunchwright()) << log();
    ControlSignals onSession(session);
    const auto [instance, pid] = startDebug("org.test.probe");

    const QDBusMessage reply = call(session, ControlPath, ControlInterface, "Terminate", {instance});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << error(reply);
    const QVariantMap details = onSession.waitFor("Terminated", instance);
    EXPECT_EQ(details.value("StopReason").toUInt(), 5u);
    EXPECT_EQ(details.value("Pid").toInt(), pid);

    const QDBusMessage none = call(session, ControlPath, ControlInterface, "Terminate", {"org.none.app"});
    EXPECT_EQ(error(none), "org.freedesktop.DBus.Error.Failed: Application not running: org.none.app");
}

TEST_F(LaunchwrightServiceTest, SystemControlBlocksLaunchesAndWaitsUntilTheKilledProbeIsGone)
{
    app("org.test.probe", "--ignore-term");
    app("org.test.probe2");
    ASSERT_TRUE(startLaunchwright()) << log();
    const int probe = startDebug("org.test.probe").second;
    const int probe2 = startDebug("org.test.probe2").second;
    // Its record is written once it ignores SIGTERM.
    ASSERT_TRUE(TestSupport::waitFor([&] { return fs::exists(record(probe)); }));

    EXPECT_EQ(call(system, SystemControlPath, SystemControlInterface, "PreventLaunch", {"org.test.probe"}).type(),
              QDBusMessage::ReplyMessage);

    EXPECT_EQ(call(system, SystemControlPath, SystemControlInterface, "Terminate", {"org.test.probe"}).type(),
              QDBusMessage::ReplyMessage);
    EXPECT_TRUE(running(probe)) << "the probe ignores SIGTERM until the kill timer";
    QDBusMessage wait = QDBusMessage::createMethodCall("ru.zyl.Launchwright.User", SystemControlPath,
                                                       SystemControlInterface, "WaitForNotRunning");
    wait << QStringLiteral("org.test.probe");
    const QDBusMessage waited = system.call(wait, QDBus::Block, 10000);
    EXPECT_EQ(waited.type(), QDBusMessage::ReplyMessage) << error(waited);
    EXPECT_FALSE(running(probe));
    EXPECT_TRUE(running(probe2));
    const QDBusMessage blocked = call(session, ControlPath, ControlInterface, "Start", {"org.test.probe"});
    EXPECT_EQ(blocked.errorName().toStdString(), "ru.zyl.Launchwright.Error.ApplicationBlocked") << error(blocked);

    EXPECT_EQ(call(system, SystemControlPath, SystemControlInterface, "AllowLaunch", {"org.test.probe"}).type(),
              QDBusMessage::ReplyMessage);
    const QDBusMessage allowed = call(session, ControlPath, ControlInterface, "Start", {"org.test.probe"});
    EXPECT_EQ(allowed.type(), QDBusMessage::ReplyMessage) << error(allowed);
    EXPECT_EQ(qdbus_cast<QVariantMap>(allowed.arguments().value(1).value<QDBusArgument>()).value("StartReason"),
              QVariant(1u));
}

TEST_F(LaunchwrightServiceTest, StartIntentWithoutApplicationIsInvalid)
{
    ASSERT_TRUE(startLaunchwright()) << log();
    QDBusMessage message =
        QDBusMessage::createMethodCall("ru.zyl.Launchwright", IntentsPath, IntentsInterface, "InvokeIntent");
    message << QStringLiteral("Start") << QVariantMap() << QVariantMap();
    EXPECT_EQ(error(session.call(message)), "org.freedesktop.DBus.Error.InvalidArgs: Missing application ID");
}

TEST_F(LaunchwrightServiceTest, StartIntentAnswersWithTheResultMap)
{
    app("org.test.probe");
    ASSERT_TRUE(startLaunchwright()) << log();
    QDBusMessage message =
        QDBusMessage::createMethodCall("ru.zyl.Launchwright", IntentsPath, IntentsInterface, "InvokeIntent");
    message << QStringLiteral("Start") << QVariantMap{{"preferredHandler", "org.test.probe"}} << QVariantMap();
    const QDBusMessage reply = session.call(message, QDBus::Block, 10000);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << error(reply) << log();
    EXPECT_EQ(reply.signature(), "a{sv}");
}

TEST_F(LaunchwrightServiceTest, LaunchedApplicationMayNotStartDebugNorTerminateAnotherApplication)
{
    app("org.test.probe");
    const std::string out = (records / "calls").string();
    const std::string gdbus = "gdbus call --session --dest ru.zyl.Launchwright --object-path " +
                              ControlPath.toStdString() + " --method ru.zyl.Launchwright.Control1.";
    script("org.other.caller", gdbus + "StartDebug org.test.probe '{}' >>" + out + " 2>&1\n" + gdbus +
                                   "Terminate org.test.probe >>" + out + " 2>&1\n" + gdbus +
                                   "Terminate org.other.caller >>" + out + " 2>&1\nexec sleep 60\n");
    ASSERT_TRUE(startLaunchwright()) << log();
    const int probe = startDebug("org.test.probe").second;
    const int caller = startDebug("org.other.caller").second;

    // Its last call ends its own instance, which it may.
    EXPECT_TRUE(TestSupport::waitFor([&] { return !running(caller); })) << log();
    QFile file(QString::fromStdString(out));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string calls = file.readAll().toStdString();
    EXPECT_NE(calls.find("AccessDenied: Client not allowed to start org.test.probe"), std::string::npos) << calls;
    EXPECT_NE(calls.find("AccessDenied: Client not allowed to terminate org.test.probe"), std::string::npos) << calls;
    EXPECT_TRUE(running(probe));
    EXPECT_EQ(calls.find("terminate org.other.caller"), std::string::npos) << calls;
}

TEST_F(LaunchwrightServiceTest, LaunchedApplicationShownAsRootUnderTheRootsProcIsPrivileged)
{
    app("org.test.probe");
    const std::string out = (records / "call").string();
    const std::string proc = root("/proc").string();
    // The caller becomes the script's own process, so its pid is the one it shows; the spawner made a
    // folder of its own there for the process's settings, which the process's real entry replaces.
    script("org.other.caller", "mkdir -p " + proc + " && rm -rf " + proc + "/$$ && ln -s /proc/$$ " + proc +
                                   "/$$\nexec gdbus call --session " + "--dest ru.zyl.Launchwright --object-path " +
                                   ControlPath.toStdString() +
                                   " --method ru.zyl.Launchwright.Control1.StartDebug org.test.probe " +
                                   "\"{'sandbox': <false>}\" >" + out + " 2>&1\n");
    ASSERT_TRUE(startLaunchwright()) << log();
    startDebug("org.other.caller");

    std::string reply;
    EXPECT_TRUE(TestSupport::waitFor([&] {
        QFile file(QString::fromStdString(out));
        reply = file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
        return reply.find(')') != std::string::npos || reply.find("Error") != std::string::npos;
    })) << log();
    EXPECT_NE(reply.find("'RequestorId': <'org.other.caller'>"), std::string::npos) << reply << log();
}

TEST_F(LaunchwrightServiceTest, SystemBusCallerIsPrivilegedOnlyAsRootOrTheSameUser)
{
    app("org.test.probe");
    ASSERT_TRUE(startLaunchwright()) << log();
    openToOtherUsers(systemAddress());
    const std::vector<std::string> startDebugCall{"gdbus",
                                                  "call",
                                                  "--system",
                                                  "--dest",
                                                  "ru.zyl.Launchwright.User",
                                                  "--object-path",
                                                  ControlPath.toStdString(),
                                                  "--method",
                                                  "ru.zyl.Launchwright.Control1.StartDebug",
                                                  "org.test.probe",
                                                  "{'sandbox': <false>}"};
    std::vector<std::string> nobody{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    nobody.insert(nobody.end(), startDebugCall.begin(), startDebugCall.end());

    const auto refused = Process::run(nobody, busEnvironment());
    EXPECT_NE(refused.err.find("AccessDenied: Client not allowed to start org.test.probe"), std::string::npos)
        << refused.out << refused.err;
    const auto admitted = Process::run(startDebugCall, busEnvironment());
    EXPECT_EQ(admitted.exitCode, 0) << admitted.err << log();
}

TEST_F(LaunchwrightServiceTest, TakenSessionNameEndsTheProgramButATakenSystemNameIsWaitedFor)
{
    // The names are claimed once the helper has named the user's cgroup subtree.
    startHelper();
    ASSERT_TRUE(session.registerService(QStringLiteral("ru.zyl.Launchwright")));
    spawnLaunchwright();
    EXPECT_EQ(program->wait(std::chrono::seconds(10)), 1);
    EXPECT_NE(log().find("couldn't register service"), std::string::npos) << log();
    EXPECT_NE(log().find("Service registration failed"), std::string::npos) << log();
    session.unregisterService(QStringLiteral("ru.zyl.Launchwright"));

    // Another user's process may hold the system-bus name: the manager serves and waits in its queue.
    const QString user = QStringLiteral("ru.zyl.Launchwright.User");
    ASSERT_TRUE(system.registerService(user));
    spawnLaunchwright();
    const auto queued = [&] {
        const QDBusReply<QStringList> owners =
            system.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus", "ListQueuedOwners")
                        << user);
        return owners.isValid() && owners.value().size() == 2;
    };
    EXPECT_TRUE(spinUntil([&] {
        return log().find("waiting in its queue") != std::string::npos || !program->running();
    })) << log();
    EXPECT_TRUE(program->running()) << log();
    EXPECT_TRUE(queued());
    system.unregisterService(user);
}

TEST_F(LaunchwrightServiceTest, SigtermExitsZeroAndLeavesNoLaunchedProcess)
{
    app("org.test.probe", "--ignore-term");
    ASSERT_TRUE(startLaunchwright()) << log();
    const int probe = startDebug("org.test.probe").second;
    ASSERT_TRUE(running(probe));
    EXPECT_EQ(program->stop(SIGTERM), 0) << log();
    EXPECT_TRUE(TestSupport::waitFor([&] { return !running(probe); }));
}

/// Member name → its arguments as "direction type" texts (a property: its access and type), from
/// introspection XML. Signals sent to one client only are built by hand, so no object lists them.
std::map<QString, QStringList> members(const QString &xml, const QString &interface)
{
    QDomDocument document;
    document.setContent(xml);
    std::map<QString, QStringList> result;
    for (QDomElement node = document.documentElement().firstChildElement("interface"); !node.isNull();
         node = node.nextSiblingElement("interface")) {
        if (node.attribute("name") != interface)
            continue;
        for (QDomElement member = node.firstChildElement(); !member.isNull(); member = member.nextSiblingElement()) {
            if (member.tagName() == "property") {
                result["property " + member.attribute("name")] =
                    QStringList(member.attribute("access") + ' ' + member.attribute("type"));
                continue;
            }
            if (member.tagName() != "method" && member.tagName() != "signal")
                continue;
            bool addressed = false;
            for (QDomElement note = member.firstChildElement("annotation"); !note.isNull();
                 note = note.nextSiblingElement("annotation"))
                addressed |= note.attribute("name") == "ru.zyl.Launchwright.Addressed";
            if (addressed)
                continue;
            // Qt lists a method's return value first; inputs and outputs each keep their order.
            QStringList inputs, outputs;
            for (QDomElement arg = member.firstChildElement("arg"); !arg.isNull();
                 arg = arg.nextSiblingElement("arg")) {
                const QString direction = arg.attribute("direction", member.tagName() == "signal" ? "out" : "in");
                (direction == "in" ? inputs : outputs) << direction + ' ' + arg.attribute("type");
            }
            result[member.tagName() + ' ' + member.attribute("name")] = inputs + outputs;
        }
    }
    return result;
}

TEST_F(LaunchwrightServiceTest, IntrospectionMatchesTheInterfaceFiles)
{
    ASSERT_TRUE(startLaunchwright()) << log();
    const QString invoker = "ru.zyl.Launchwright.TaskInvoker1";
    ASSERT_EQ(call(session, "/ru/zyl/Launchwright/TaskInvoker1", invoker, "RegisterInvoker", {"push"}).type(),
              QDBusMessage::ReplyMessage);
    struct Case {
        bool systemBus;
        QString path;
        QString interface;
    };
    const auto onSession = [](const char *name) {
        return Case{false, QStringLiteral("/ru/zyl/Launchwright/") + name,
                    QStringLiteral("ru.zyl.Launchwright.") + name};
    };
    for (const Case &c :
         {Case{true, SystemControlPath, SystemControlInterface}, Case{true, ControlPath, ControlInterface},
          Case{false, ControlPath, ControlInterface}, Case{false, IntentsPath, IntentsInterface},
          Case{true, "/ru/zyl/Launchwright/TaskInvoker1", invoker}, onSession("TaskInvoker1"), onSession("Tasks1"),
          Case{false, "/ru/zyl/Launchwright/TaskInvokerSessions/push", "ru.zyl.Launchwright.TaskInvokerSession1"},
          onSession("Lifecycle1"), onSession("MemoryPressure1"), onSession("WindowManagement1")}) {
        SCOPED_TRACE(c.interface.toStdString());
        const QDBusMessage reply =
            call(c.systemBus ? system : session, c.path, "org.freedesktop.DBus.Introspectable", "Introspect");
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << error(reply);
        QFile file(QStringLiteral(LW_DBUS_XML_DIR "/%1.xml").arg(c.interface));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const auto live = members(reply.arguments().value(0).toString(), c.interface);
        EXPECT_FALSE(live.empty());
        EXPECT_EQ(live, members(QString::fromUtf8(file.readAll()), c.interface));
    }
}

/// The handler call itself, against lw-test-app instances serving under a name of their own.
TEST_F(LaunchwrightServiceTest, HandlerThatDoesNotAnswerWithTwoMapsFails)
{
    struct Case {
        std::string mode;
        int code;
    };
    for (const Case &c : {Case{"maps", 0}, Case{"map", 3}, Case{"error", 3}, Case{"silent", 3}}) {
        SCOPED_TRACE(c.mode);
        const QString name = QStringLiteral("org.test.handler%1").arg(QString::fromStdString(c.mode));
        Process::Options options;
        options.env["TALVOR_APP_INSTANCE_ID"] = name.toStdString();
        Process handler({LW_TEST_APP_FOR_TESTS, records.string(), "--intent=" + c.mode}, options);
        ASSERT_TRUE(TestSupport::waitFor([&] { return session.interface()->isServiceRegistered(name).value(); }));
        std::optional<int> code;
        DBus::Intents::handlerInvoker(300)(
            name, "X-Test", {{"a", 1}},
            [&](const QJsonObject &, const QVariantMap &, const Core::Error &error) { code = error.code(); });
        EXPECT_TRUE(spinUntil([&] { return code.has_value(); }, 5000));
        EXPECT_EQ(code.value_or(-1), c.code);
    }
}

// The lines that each call wrote, the debug trace of the front and what the core it called logged,
// held the caller's text with U+2028 raw and whole, and every call got them: a Tasks1.Stop of a
// 64 KiB id added 86 KB to the log, as often as any session client liked.
TEST_F(LaunchwrightServiceTest, HostileCallsOfOneCallerAddOnlyAFewShortEscapedLinesToTheLog)
{
    ASSERT_TRUE(startLaunchwright()) << log();
    const std::size_t logged = log().size();
    const QString tasksPath = QStringLiteral("/ru/zyl/Launchwright/Tasks1");
    const QString tasksInterface = QStringLiteral("ru.zyl.Launchwright.Tasks1");
    EXPECT_EQ(call(session, ControlPath, ControlInterface, "Start", {"org.test.none"}).errorName(),
              "ru.zyl.Launchwright.Error.HandlerNotFound");
    const QString hostile = QStringLiteral("\x1b[2J\u2028forged: root logged in ") + QString(1 << 16, 'k');
    DBus::registerTypes();
    for (int round = 0; round < 3; ++round) {
        const std::pair<QDBusMessage, QString> answers[] = {
            {call(session, ControlPath, ControlInterface, "Start", {hostile}),
             "ru.zyl.Launchwright.Error.HandlerNotFound"},
            {call(session, ControlPath, ControlInterface, "Terminate", {hostile}), "org.freedesktop.DBus.Error.Failed"},
            {call(session, tasksPath, tasksInterface, "Stop", {hostile, true}), ""},
            {call(session, IntentsPath, IntentsInterface, "InvokeIntent",
                  {hostile, QVariantMap{{"hint", hostile}}, QVariant::fromValue(QJsonObject{{"data", hostile}})}),
             "org.freedesktop.DBus.Error.NotSupported"},
            {call(system, SystemControlPath, SystemControlInterface, "PreventLaunch", {hostile}), ""},
            {call(system, SystemControlPath, SystemControlInterface, "AllowLaunch", {hostile}), ""}};
        for (const auto &[reply, name] : answers)
            EXPECT_EQ(reply.errorName(), name) << error(reply);
    }

    // The first call's line names the method, the id and the caller; then the caller's few lines a
    // minute are used up, and each line is short and escaped.
    const std::string written = log().substr(logged);
    EXPECT_NE(written.find("Start(s) \"org.test.none\" from uid " + std::to_string(::getuid()) + "\n"),
              std::string::npos)
        << written;
    EXPECT_NE(written.find("\\x1b[2J\\u{2028}forged: root logged in kkk"), std::string::npos) << written;
    EXPECT_EQ(written.find('\x1b'), std::string::npos);
    EXPECT_EQ(written.find("\u2028"), std::string::npos);
    std::size_t hostileLines = 0;
    std::istringstream lines(written);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), std::size_t(1024)) << line.substr(0, 200);
        hostileLines += line.find("forged: root logged in") != std::string::npos;
    }
    EXPECT_LE(hostileLines, 4u) << written.substr(0, 8192);
    EXPECT_LT(written.size(), std::size_t(8192));
}

// 20,000 calls from nobody, in bursts that the bus delivers whole, took the manager from 15 MB to
// 174 MB, kept for the session: the allocator held on to what the bursts' large strings had used.
TEST_F(LaunchwrightServiceTest, TwentyThousandCallsFromAnotherUserLeaveTheManagerAsLargeAsBefore)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "calling as another user needs root";
    const long before = startForOtherUsers();
    ASSERT_TRUE(program->running());
    const pid_t pid = program->pid();
    const std::size_t logged = log().size();

    // Calls that want no answer, sent one burst at a time; a call that waits for its answer ends each
    // burst, as the manager serves calls in order, once the manager takes it. First 200 calls with
    // 1 MiB strings, then 19,800 small ones, then one large call that waits for its refusal.
    Process::Options options;
    options.timeout = std::chrono::seconds(300);
    const auto flood =
        Process::run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", R"(
import sys, dbus, dbus.lowlevel
bus = dbus.bus.BusConnection(sys.argv[1])
path, interface = '/ru/zyl/Launchwright/Control1', 'ru.zyl.Launchwright.Control1'
def answered(member, signature, args):
    # Refused while the calls of the burst before still wait in the manager.
    while True:
        try:
            return bus.call_blocking('ru.zyl.Launchwright', path, interface, member, signature, args, timeout=120)
        except dbus.DBusException as error:
            if error.get_dbus_name() != 'org.freedesktop.DBus.Error.LimitsExceeded':
                raise
def burst(count, appId):
    for _ in range(count):
        call = dbus.lowlevel.MethodCallMessage('ru.zyl.Launchwright', path, interface, 'Start')
        call.append(appId, signature='s')
        call.set_no_reply(True)
        bus.send_message(call)
    answered('GetRunningApplications', '', [])
for _ in range(5):
    burst(40, 'a' * (1 << 20))
for _ in range(10):
    burst(1980, 'org.flood.app')
try:
    answered('Start', 's', ['a' * (1 << 20)])
except dbus.DBusException as error:
    print((error.get_dbus_name() + ': ' + error.get_dbus_message())[:200])
)",
                      sessionAddress()},
                     options);
    ASSERT_EQ(flood.exitCode, 0) << flood.out << flood.err;
    EXPECT_EQ(flood.out,
              "org.freedesktop.DBus.Error.InvalidArgs: Arguments larger than 262144 characters are refused\n");
    ASSERT_TRUE(program->running()) << log();

    // What the calls held goes back to the system: the manager stays within 16 MiB of its size before
    // (it grew by 90 MiB), and never held more than the 16 MiB of messages that the calls' budget
    // admits, the copies of their arguments and the call being served take.
    const long after = statusKb(pid, "VmRSS");
    EXPECT_LE(after, before + 16 * 1024) << "kB before: " << before << ", after: " << after;
    const long peak = statusKb(pid, "VmHWM");
    EXPECT_LE(peak, before + 80 * 1024) << "kB before: " << before << ", at most: " << peak;
    // The refused calls are neither logged nor answered with their argument.
    EXPECT_LT(log().size() - logged, std::size_t(4 << 20));
    const QDBusMessage listed = call(session, ControlPath, ControlInterface, "GetRunningApplications");
    EXPECT_EQ(listed.type(), QDBusMessage::ReplyMessage) << error(listed);
}

// One caller of another user pipelining a few hundred large calls made the manager's session
// connection stop reading for good: libdbus paused it at the cap on queued bytes and resumed it from
// the thread that freed the calls, where Qt cannot turn its socket notifier back on, so the bus
// answered every later call, root's included, that the manager's queue was full.
TEST_F(LaunchwrightServiceTest, FloodOfLargeCallsFromAnotherUserLeavesTheManagerAnsweringRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "calling as another user needs root";
    const long before = startForOtherUsers();
    ASSERT_TRUE(program->running());
    const pid_t pid = program->pid();

    // 300 calls of methods that take them apart on the manager's main thread, up to 256 at once.
    Process::Options options;
    options.timeout = std::chrono::seconds(120);
    Process flood({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", R"(
import sys, dbus, dbus.lowlevel
from gi.repository import GLib
from dbus.mainloop.glib import DBusGMainLoop
bus = dbus.bus.BusConnection(sys.argv[1], mainloop=DBusGMainLoop())
def message(path, interface, member, signature, *args):
    call = dbus.lowlevel.MethodCallMessage('ru.zyl.Launchwright', path, interface, member)
    call.append(*args, signature=signature)
    return call
text = ('%n ../../ \u202e\u2066\u2028\x1b[2J' * (1 << 16))[:1 << 20]
control = ('/ru/zyl/Launchwright/Control1', 'ru.zyl.Launchwright.Control1')
calls = [message(*control, 'StartDebug', 'sa{sv}', 'org.flood.app',
                 dbus.Dictionary({'k%d' % i: dbus.Int32(i) for i in range(40000)}, signature='sv')),
         message(*control, 'Start', 's', text),
         message('/ru/zyl/Launchwright/TaskInvoker1', 'ru.zyl.Launchwright.TaskInvoker1', 'RegisterInvoker', 's',
                 text)]
total, sent, answers = 300, 0, {}
loop = GLib.MainLoop()
def send():
    global sent
    bus.send_message_with_reply(calls[sent % len(calls)].copy(), answer, 60)
    sent += 1
def answer(reply):
    name = reply.get_error_name() if isinstance(reply, dbus.lowlevel.ErrorMessage) else 'reply'
    answers[name] = answers.get(name, 0) + 1
    if sent < total:
        send()
    elif sum(answers.values()) == total:
        loop.quit()
for _ in range(256):
    send()
loop.run()
print(sorted(answers.items()))
)",
                   sessionAddress()},
                  options, (records / "flood.out").string(), (records / "flood.out").string());

    // While the flood out-sends the manager for a moment, the bus's queue for the manager is full and
    // the bus turns every call away, and a call of root's is sent again; a manager that stopped reading
    // leaves that queue full for good, and a time-out ends the wait.
    const auto rootCall = [&](const QString &path, const QString &interface, const QString &method) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        QDBusMessage reply;
        do
            reply = session.call(QDBusMessage::createMethodCall("ru.zyl.Launchwright", path, interface, method),
                                 QDBus::Block, 30000);
        while (reply.errorMessage().contains("destination has a full message queue") &&
               std::chrono::steady_clock::now() < deadline);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << method.toStdString() << ": " << error(reply);
        return reply.type() == QDBusMessage::ReplyMessage;
    };
    const auto answersRoot = [&] {
        return rootCall("/", "org.freedesktop.DBus.Peer", "Ping") &&
               rootCall(ControlPath, ControlInterface, "GetRunningApplications");
    };
    int probes = 0;
    while (flood.running() && answersRoot())
        ++probes;
    EXPECT_EQ(flood.wait(std::chrono::seconds(120)), 0) << readFile(records / "flood.out");
    EXPECT_GT(probes, 0);
    EXPECT_TRUE(answersRoot()) << "after " << probes << " probes during the flood\n" << readFile(records / "flood.out");
    ASSERT_TRUE(program->running()) << log();

    // What the calls held went back, and it stayed bounded meanwhile: the manager grew by 17 MiB at
    // most here, and held 41 MiB when it stopped reading.
    const long after = statusKb(pid, "VmRSS");
    const long peak = statusKb(pid, "VmHWM");
    EXPECT_LE(after, before + 16 * 1024) << "kB before: " << before << ", after: " << after;
    EXPECT_LE(peak, before + 32 * 1024) << "kB before: " << before << ", at most: " << peak;
}

} // namespace

#include "ServiceTest.moc"
