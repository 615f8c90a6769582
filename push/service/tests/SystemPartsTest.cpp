/*
 * Tests for naming and judging D-Bus callers, for starting an application's background tasks, and
 * for following the current user. The caller tests feed hand-built identities to CallerProcess,
 * and the privilege check runs through NssWrapperChild against passwd and group files the test
 * writes. The other two groups share a pattern: a fixture opens a connection to a private bus, a
 * StandIn plays the remote service, and the test creates or initializes the manager, then pumps
 * events until an expected effect shows. Waiting on such an effect before each next step matters,
 * because the managers learn of changes through the event loop.
 */
#include "service/CallerProcess.h"
#include "service/LoginMonitor.h"
#include "service/TaskInvokerManager.h"
#include "service/UserManager.h"
#include "support/NssWrapperChild.h"
#include "support/PrivateBusTest.h"
#include "support/StandIn.h"
#include "support/TempDir.h"
#include "tests/PushTestSupport.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QThread>
#include <QVariantMap>
#include <boost/json.hpp>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <launchwright-qt5/TaskInvoker.h>
#include <optional>
#include <unistd.h>

using namespace std::chrono_literals;
using PushTest::LogCapture;
using PushTest::PrivateBusConnection;
using PushTest::waitForEvents;
using TestSupport::StandIn;
namespace fs = std::filesystem;

namespace {

// Credentials and facts carry the same pid and uid, so the identity is consistent and no refusal
// is set. Pid 42 is fixed because a log message expected later names it.
Caller::Identity identityRunning(uid_t uid, const std::string &executable, std::vector<std::string> commandLine = {},
                                 std::vector<std::string> cgroups = {})
{
    Caller::Identity identity;
    identity.credentials.pid = 42;
    identity.credentials.uid = uid;
    Caller::ProcessFacts facts;
    facts.pid = 42;
    facts.uids.effective = uid;
    facts.executable = executable;
    facts.commandLine = std::move(commandLine);
    facts.cgroups = std::move(cgroups);
    identity.facts = facts;
    return identity;
}

// Leaves facts empty but keeps the credentials' uid. That lets a case show that uid 0 in the
// credentials is not enough to be privileged.
Caller::Identity refusedIdentity(uid_t uid)
{
    Caller::Identity identity;
    identity.credentials.pid = 42;
    identity.credentials.uid = uid;
    identity.refusal = Caller::Refusal::ProcessIdReused;
    identity.reason = "process 42 is another process now";
    return identity;
}

// The identities that PrivilegedCallersAreRootOrTheMdmAccount judges.
const struct PrivilegeCase {
    const char *name;
    Caller::Identity identity;
    // A character rather than a bool, so that it compares directly with one position of the answer
    // string built below.
    char privileged;
} PrivilegeCases[] = {
    {"root", identityRunning(0, "/usr/bin/tool"), '1'},
    {"the account itself", identityRunning(4242, "/usr/bin/tool"), '1'},
    {"a mere member of its group", identityRunning(4343, "/usr/bin/tool"), '0'},
    {"root's process whose facts the seam refused", refusedIdentity(0), '0'},
};

// The variable exists for the call that initializes it: the body is registered under its name
// during static initialization, before any test runs. The test later asks for it by the same name,
// so the two strings must match.
const bool privilegeCheckDefined = TestSupport::NssWrapperChild::define("push-privileged-callers", [] {
    std::string answer;
    // Adds one character per row in table order, so the four rows are expected to give "1100".
    for (const auto &c : PrivilegeCases)
        answer += CallerProcess::isPrivileged(c.identity) ? '1' : '0';
    return answer;
});

} // namespace

// The program a record is matched against: the sandbox's word for a sandboxed caller, a booster's
// application by its cgroup line, a script by its script, nothing for facts the seam refused.
TEST(CallerProcess, IsNamedByTheSandboxTheBoostersCgroupLineOrItsProcess)
{
    const std::string booster = "/usr/libexec/spawnhubd/booster-qt5";
    // The process facts name the proxy while sandboxedProgram names the application. The expected
    // result is therefore right only if the sandbox's word wins over the executable.
    Caller::Identity sandboxed = identityRunning(100000, "/usr/bin/xdg-dbus-proxy");
    sandboxed.sandboxedProgram = "/usr/bin/example";
    // The booster row lists two name=booster lines and expects /usr/bin/example, so the first one
    // decides. An empty expected executable marks a caller that must come out unidentified.
    const struct {
        const char *name;
        Caller::Identity identity;
        QString executable;
    } cases[] = {
        {"a process", identityRunning(100000, "/usr/bin/example"), QStringLiteral("/usr/bin/example")},
        {"a sandboxed application", sandboxed, QStringLiteral("/usr/bin/example")},
        {"a booster's application",
         identityRunning(100000, booster, {},
                         {"5:cpu:/user", "3:name=booster:/usr/bin/example", "4:name=booster:/usr/bin/other"}),
         QStringLiteral("/usr/bin/example")},
        {"a booster without its line", identityRunning(100000, booster, {}, {"5:cpu:/user"}), QString()},
        {"facts the seam refused", refusedIdentity(100000), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const CallerProcess caller = CallerProcess::of(c.identity, QStringLiteral(":1.7"));
        EXPECT_EQ(caller.executable, c.executable);
        EXPECT_EQ(caller.isIdentified(), !c.executable.isEmpty());
        // An unidentified caller must not keep its uid either, even though the identity's
        // credentials still hold 100000.
        EXPECT_EQ(caller.uid, c.executable.isEmpty() ? CallerProcess::InvalidUid : 100000u);
        // The cgroup warning is expected for exactly one row, the booster without its line.
        // Refused facts must stay silent, and testing facts first keeps the dereference valid for
        // that row.
        EXPECT_EQ(log.contains(QStringLiteral("Failed to parse cgroup file for 42")),
                  c.identity.facts && c.identity.facts->executable == booster && c.executable.isEmpty());
    }
}

TEST(CallerProcess, PrivilegedCallersAreRootOrTheMdmAccount)
{
    TestSupport::TempDir dir;
    // The member account has 4242 as its primary group and is also listed in the group file below,
    // yet its row expects '0': neither form of membership grants the privilege.
    dir.write("passwd", "root:x:0:0::/root:/bin/sh\nkestrane-mdm:x:4242:4242::/:/bin/false\n"
                        "member:x:4343:4242::/:/bin/false\n");
    dir.write("group", "root:x:0:\nkestrane-mdm:x:4242:member\n");
    const std::string answer =
        TestSupport::NssWrapperChild::run("push-privileged-callers", dir.path() / "passwd", dir.path() / "group");
    // Stops the test on a length mismatch, since the loop uses each position of the answer as an
    // index into the table.
    ASSERT_EQ(answer.size(), std::size(PrivilegeCases)) << answer;
    for (std::size_t i = 0; i < answer.size(); ++i)
        EXPECT_EQ(answer[i], PrivilegeCases[i].privileged) << PrivilegeCases[i].name;
}

namespace {

class TaskInvokerManagerTest : public TestSupport::PrivateBusTest {
protected:
    void SetUp() override
    {
        PrivateBusTest::SetUp();
        bus = std::make_unique<PrivateBusConnection>(systemBus().address());
        // The available tasks cover two good ids for app1, one without a task mark and one with
        // two marks. app2 appears among the active tasks alone, which keeps the two lists
        // distinguishable.
        standIn = std::make_unique<StandIn>("launchwright-system-standin", systemBus().address(), "ru.zyl.Launchwright",
                                            R"({"availableTasks": ["app1.task_push", "broken", "x.task_a.task_b",
                                                                   "app1.task_second"],
                                                "activeTasks": [{"id": "app2.task_push", "pid": 77}],
                                                "methods": {"Start": {"reply": 4321}}})");
        // Captured by value, so the factory holds its own connection handle and can be called
        // after SetUp has returned.
        const QDBusConnection connection = bus->connection();
        manager = std::make_unique<TaskInvokerManager>(connection, [connection] {
            return QSharedPointer<Launchwright::TaskInvoker>::create(connection, QStringLiteral("push"));
        });
    }
    void TearDown() override
    {
        // The manager goes first, while the service and the connection it uses still exist; the
        // bus itself is shut down last.
        manager.reset();
        standIn.reset();
        bus.reset();
        PrivateBusTest::TearDown();
    }
    std::size_t registrations() const
    {
        std::size_t count = 0;
        for (const auto &record : standIn->records())
            count += record.at("member") == "RegisterInvoker";
        return count;
    }

    std::unique_ptr<PrivateBusConnection> bus;
    std::unique_ptr<StandIn> standIn;
    std::unique_ptr<TaskInvokerManager> manager;
};

} // namespace

TEST(TaskIds, ApplicationIdIsThePartBeforeTheOnlyTaskMark)
{
    EXPECT_EQ(TaskInvokerManager::applicationIdFromTaskId(QStringLiteral("app1.task_push")), QStringLiteral("app1"));
    // No mark, two marks and a capital T all give an empty result, so the mark is matched by case
    // and must occur exactly once.
    for (const char *id : {"", "app1", "a.task_b.task_c", "app1.Task_push"})
        EXPECT_EQ(TaskInvokerManager::applicationIdFromTaskId(QString::fromLatin1(id)), QString()) << id;
}

TEST_F(TaskInvokerManagerTest, MirrorsTheSessionsTasksOnceReadyAndStartsTheLastTaskOfAnApplication)
{
    LogCapture log;
    EXPECT_FALSE(manager->hasTask(QStringLiteral("app1")));
    manager->initialize();
    // Still false straight after initialize(): the task list arrives through the event loop, which
    // has not run yet.
    EXPECT_FALSE(manager->hasTask(QStringLiteral("app1")));

    ASSERT_TRUE(waitForEvents([&] { return manager->hasTask(QStringLiteral("app1")); }));
    EXPECT_TRUE(manager->isTaskActive(QStringLiteral("app2")));
    EXPECT_FALSE(manager->hasTask(QStringLiteral("app2")));
    EXPECT_FALSE(manager->hasTask(QStringLiteral("x")));
    EXPECT_TRUE(log.contains(QStringLiteral("Couldn't extract appId from fullTaskId \"broken\"")));

    // app1 has two available tasks, app1.task_push and app1.task_second; the later one in the list
    // is the one that must be started.
    manager->startTask(QStringLiteral("app1"));
    ASSERT_TRUE(waitForEvents([&] { return log.contains(QStringLiteral("Task is started, pid: 4321")); }));
    const auto start = standIn->records().back();
    EXPECT_EQ(start.at("member"), "Start");
    EXPECT_EQ(start.at("args"), boost::json::parse(R"(["app1.task_second", {},
        {"MaximumRunningTime": 60, "Permissions": ["PushNotifications", "BaseTask"]}])"));
}

TEST_F(TaskInvokerManagerTest, FollowsTheUsersRuntimeManagerLeavingAndComingBack)
{
    LogCapture log;
    // Counts whole log lines equal to this text, so each time the invoker becomes ready adds one.
    const auto readyReports = [&] {
        return log.lines().count(QStringLiteral("push.taskInvoker: Task invoker is ready"));
    };
    manager->initialize();
    ASSERT_TRUE(waitForEvents([&] { return manager->hasTask(QStringLiteral("app1")); }));
    PrivateBusConnection user(systemBus().address());

    ASSERT_TRUE(user.connection().registerService(QStringLiteral("ru.zyl.Launchwright.User")));
    // Waits on the second ready report because hasTask("app1") is already true from the first
    // registration and could not signal the new one.
    ASSERT_TRUE(waitForEvents([&] { return readyReports() == 2; }));
    EXPECT_EQ(registrations(), 2u);
    ASSERT_TRUE(user.connection().unregisterService(QStringLiteral("ru.zyl.Launchwright.User")));
    // Tasks must vanish when the name is released. Without this wait, the next check for app1
    // could pass on the old list.
    ASSERT_TRUE(waitForEvents([&] { return !manager->hasTask(QStringLiteral("app1")); }));

    ASSERT_TRUE(user.connection().registerService(QStringLiteral("ru.zyl.Launchwright.User")));
    EXPECT_TRUE(waitForEvents([&] { return manager->hasTask(QStringLiteral("app1")); }));
    EXPECT_EQ(registrations(), 3u);
}

namespace {

/// A seat monitor over a pipe: a test writes to make it readable and sets who is active.
class PipeMonitor : public System::LoginMonitor {
public:
    // The pointers refer to the fixture's fields, so a test can change the active user after the
    // manager has taken the monitor. The fixture must outlive it.
    PipeMonitor(int readEnd, std::optional<uid_t> *active, int *flushes)
        : m_readEnd(readEnd)
        , m_active(active)
        , m_flushes(flushes)
    {
    }
    int fileDescriptor() override { return m_readEnd; }
    bool activeUser(uid_t &user) override
    {
        if (!*m_active)
            return false;
        user = **m_active;
        return true;
    }
    void flush() override
    {
        char buffer[16];
        // Empties the pipe so that it stops being readable. The loop ends because the read end is
        // non-blocking; on a blocking pipe the last read would hang.
        while (::read(m_readEnd, buffer, sizeof buffer) > 0) {
        }
        ++*m_flushes;
    }

private:
    int m_readEnd;
    std::optional<uid_t> *m_active;
    int *m_flushes;
};

class UserManagerTest : public TestSupport::PrivateBusTest {
protected:
    void SetUp() override
    {
        PrivateBusTest::SetUp();
        bus = std::make_unique<PrivateBusConnection>(systemBus().address());
        ASSERT_EQ(::pipe2(pipe, O_NONBLOCK), 0);
    }
    void TearDown() override
    {
        // Destroyed before the pipe is closed, since its monitor works on the read end.
        manager.reset();
        ::close(pipe[0]);
        ::close(pipe[1]);
        bus.reset();
        PrivateBusTest::TearDown();
    }
    void makeManager()
    {
        manager = std::make_unique<System::UserManager>(
            bus->connection(), [this] { return std::make_unique<PipeMonitor>(pipe[0], &active, &flushes); });
        // Connected before a test calls initialize(), so a change emitted during initialization
        // would be recorded too.
        QObject::connect(manager.get(), &System::UserManager::userWasChanged,
                         [this](uid_t user) { changes.append(user); });
        QObject::connect(manager.get(), &System::UserManager::userWasRemoved,
                         [this](uid_t user) { removals.append(user); });
    }
    void seatChanges() { ASSERT_EQ(::write(pipe[1], "x", 1), 1); }
    void control(const char *method, quint32 uid)
    {
        auto call = QDBusMessage::createMethodCall(QStringLiteral("org.kestraneos.usermanager"), QStringLiteral("/"),
                                                   QStringLiteral("ru.zyl.Talvor.StandIn.UserManagerControl"),
                                                   QString::fromLatin1(method));
        call << uid;
        ASSERT_EQ(bus->connection().call(call).type(), QDBusMessage::ReplyMessage);
    }

    std::unique_ptr<PrivateBusConnection> bus;
    int pipe[2] = {-1, -1};
    std::optional<uid_t> active;
    int flushes = 0;
    std::unique_ptr<System::UserManager> manager;
    QList<uid_t> changes;
    QList<uid_t> removals;
};

} // namespace

TEST_F(UserManagerTest, SeatAndUserManagerReportsOfOneChangeEmitItOnce)
{
    StandIn userManager("usermanager-standin", systemBus().address(), "org.kestraneos.usermanager",
                        R"({"methods": {"currentUser": {"reply": 1000}}})");
    makeManager();
    LogCapture log;
    manager->initialize();
    EXPECT_EQ(manager->currentUser(), 1000u);
    EXPECT_TRUE(log.contains(QStringLiteral("Starting after user session")));

    // With nobody active the monitor reports no user, so this first wake-up must add nothing to
    // changes.
    active.reset();
    seatChanges();
    // Each seat change is waited for separately; otherwise one flush could drain both bytes and
    // the count would stay at 1.
    ASSERT_TRUE(waitForEvents([&] { return flushes == 1; }));
    active = 100000;
    seatChanges();
    ASSERT_TRUE(waitForEvents([&] { return flushes == 2; }));
    // Repeats the user the seat has just reported, so it must not emit again. The next call brings
    // a new user, 100001, and must.
    control("changeCurrentUser", 100000);
    control("changeCurrentUser", 100001);
    control("removeUser", 100001);
    // The removal is requested last, so its arrival is the sign that the earlier reports have been
    // handled.
    ASSERT_TRUE(waitForEvents([&] { return !removals.isEmpty(); }));

    EXPECT_EQ(changes, (QList<uid_t>{100000, 100001}));
    EXPECT_EQ(removals, (QList<uid_t>{100001}));
    // Removing 100001 leaves it as the current user; removal alone does not switch users.
    EXPECT_EQ(manager->currentUser(), 100001u);
}

TEST_F(UserManagerTest, WithoutTheUserManagerItStartsBeforeTheSessionAtUserZero)
{
    manager = std::make_unique<System::UserManager>(bus->connection(), [] { return nullptr; });
    LogCapture log;
    manager->initialize();
    EXPECT_EQ(manager->currentUser(), 0u);
    EXPECT_TRUE(log.contains(QStringLiteral("Starting before user session")));
    EXPECT_TRUE(log.contains(QStringLiteral("Login monitor initialization failed")));
}

#include "SystemPartsTest.moc"
