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

/// Answers the sandbox's "Identify" with a fixed map, from a thread of its own so that the caller's
/// blocking call can be served.
class IdentifyAnswer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kestraneos.kestjailed")
public:
    explicit IdentifyAnswer(QVariantMap answer)
        : m_answer(std::move(answer))
    {
    }
public slots:
    QVariantMap Identify() { return m_answer; }

private:
    QVariantMap m_answer;
};

class IdentifyingPeer {
public:
    IdentifyingPeer(const std::string &address, const QVariantMap &answer)
        : m_bus(address)
        , m_answer(answer)
    {
        m_thread.start();
        m_answer.moveToThread(&m_thread);
        m_bus.connection().registerObject(QStringLiteral("/"), &m_answer, QDBusConnection::ExportAllSlots);
    }
    ~IdentifyingPeer()
    {
        m_bus.connection().unregisterObject(QStringLiteral("/"));
        m_thread.quit();
        m_thread.wait();
    }
    QString name() const { return m_bus.connection().baseService(); }

private:
    PrivateBusConnection m_bus;
    QThread m_thread;
    IdentifyAnswer m_answer;
};

class CallerProcessTest : public TestSupport::PrivateBusTest {
protected:
    void SetUp() override
    {
        PrivateBusTest::SetUp();
        bus = std::make_unique<PrivateBusConnection>(systemBus().address());
    }
    void TearDown() override
    {
        bus.reset();
        PrivateBusTest::TearDown();
    }
    /// The caller as the asynchronous identification hands it over.
    CallerProcess identified(qint32 pid, const QString &service, const QString &procRoot = QStringLiteral("/proc"))
    {
        std::optional<CallerProcess> result;
        QObject context;
        CallerProcess::identify(
            pid, service, bus->connection(), &context, [&](const CallerProcess &caller) { result = caller; }, procRoot);
        EXPECT_TRUE(waitForEvents([&] { return result.has_value(); }));
        return result.value_or(CallerProcess(pid, CallerProcess::InvalidUid, service, QString()));
    }

    std::unique_ptr<PrivateBusConnection> bus;
    TestSupport::TempDir dir;
};

constexpr const char *ProcRootVariable = "PUSH_TEST_PROC_ROOT";

// The process folders that PrivilegedCallersAreRootOrTheMdmAccountByBothTheBusAndProc makes: pid 1 is root's, 2 the
// account's, 3 a member's of the account's group; 4 is gone.
const struct PrivilegeCase {
    const char *name;
    qint32 pid;
    quint32 busUid;
    char privileged;
} PrivilegeCases[] = {
    {"root", 1, 0, '1'},
    {"the account itself", 2, 4242, '1'},
    {"a mere member of its group", 3, 4343, '0'},
    {"a process that is gone", 4, 0, '0'},
    {"a pid reused by root's process after nobody's call", 1, 65534, '0'},
    {"the bus and /proc naming two privileged users", 2, 0, '0'},
    {"no uid from the bus", 1, CallerProcess::InvalidUid, '0'},
};

const bool privilegeCheckDefined = TestSupport::NssWrapperChild::define("push-privileged-callers", [] {
    const QString root = QString::fromLocal8Bit(qgetenv(ProcRootVariable));
    std::string answer;
    for (const auto &c : PrivilegeCases)
        answer += CallerProcess::isPrivilegedCaller(c.pid, c.busUid, root) ? '1' : '0';
    return answer;
});

} // namespace

TEST_F(CallerProcessTest, IdentifyAnswerIsBelievedOnlyWhenTheBusAndTheProcessFileSystemDoNotContradictIt)
{
    const QString testExecutable = QCoreApplication::applicationFilePath();
    // A process folder without an "exe" link: the process file system cannot tell the executable.
    fs::create_directories(dir.path() / "proc" / std::to_string(::getpid()));
    const QString blindProc = QString::fromStdString((dir.path() / "proc").string());
    const struct {
        const char *name;
        quint32 claimedUid;
        QString claimedExecutable;
        QString procRoot;
        QString executable;
        const char *warning;
    } cases[] = {
        {"true answer", ::getuid(), testExecutable, QStringLiteral("/proc"), testExecutable, nullptr},
        {"another executable than the process runs", ::getuid(), QStringLiteral("/usr/bin/example"),
         QStringLiteral("/proc"), testExecutable, "while process"},
        {"a uid the bus does not confirm", 100000, QStringLiteral("/usr/bin/example"), QStringLiteral("/proc"),
         testExecutable, "which the bus does not confirm"},
        {"an executable the process file system cannot see", ::getuid(), QStringLiteral("/usr/bin/example"), blindProc,
         QStringLiteral("/usr/bin/example"), nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        IdentifyingPeer peer(systemBus().address(),
                             {{QStringLiteral("uid"), c.claimedUid}, {QStringLiteral("exe"), c.claimedExecutable}});
        LogCapture log;
        const CallerProcess caller = identified(::getpid(), peer.name(), c.procRoot);
        EXPECT_EQ(caller.uid, ::getuid());
        EXPECT_EQ(caller.executable, c.executable);
        EXPECT_EQ(log.contains(QStringLiteral("Falling back")) || log.contains(QStringLiteral("falling back")),
                  c.warning != nullptr);
        if (c.warning) {
            EXPECT_TRUE(log.contains(QString::fromLatin1(c.warning))) << log.lines().join('\n').toStdString();
        }
    }
}

TEST_F(CallerProcessTest, BoosterProcessIsNamedByItsCgroupLineAndUnknownWithoutIt)
{
    const auto proc = dir.path() / "proc";
    fs::create_directories(proc / "42");
    fs::create_directory_symlink("/usr/libexec/spawnhubd/booster-qt5", proc / "42" / "exe");
    dir.write("proc/42/cgroup", "5:cpu:/user\n3:name=booster:/usr/bin/example\n4:name=booster:/usr/bin/other\n");
    fs::create_directories(proc / "43");
    fs::create_directory_symlink("/usr/libexec/spawnhubd/booster-qt5", proc / "43" / "exe");
    const QString root = QString::fromStdString(proc.string());
    const QString peer = bus->connection().baseService();

    const CallerProcess booster = identified(42, peer, root);
    EXPECT_EQ(booster.executable, QStringLiteral("/usr/bin/example"));
    EXPECT_EQ(booster.uid, ::getuid());
    EXPECT_EQ(booster.executableName(), QStringLiteral("example"));
    EXPECT_TRUE(booster.isIdentified());

    LogCapture log;
    const CallerProcess withoutCgroup = identified(43, peer, root);
    EXPECT_EQ(withoutCgroup.uid, CallerProcess::InvalidUid);
    EXPECT_FALSE(withoutCgroup.isIdentified());
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to parse cgroup file for 43")));
}

TEST_F(CallerProcessTest, PrivilegedCallersAreRootOrTheMdmAccountByBothTheBusAndProc)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to give process folders other owners";
    const auto proc = dir.path() / "proc";
    for (const auto &[pid, owner] : {std::pair{1, 0}, {2, 4242}, {3, 4343}})
        fs::create_directories(proc / std::to_string(pid)), ::chown((proc / std::to_string(pid)).c_str(), owner, 0);
    dir.write("passwd", "root:x:0:0::/root:/bin/sh\nkestrane-mdm:x:4242:4242::/:/bin/false\n"
                        "member:x:4343:4242::/:/bin/false\n");
    dir.write("group", "root:x:0:\nkestrane-mdm:x:4242:member\n");
    qputenv(ProcRootVariable, QByteArray::fromStdString(proc.string()));

    const std::string answer =
        TestSupport::NssWrapperChild::run("push-privileged-callers", dir.path() / "passwd", dir.path() / "group");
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
        standIn = std::make_unique<StandIn>("launchwright-system-standin", systemBus().address(), "ru.zyl.Launchwright",
                                            R"({"availableTasks": ["app1.task_push", "broken", "x.task_a.task_b",
                                                                   "app1.task_second"],
                                                "activeTasks": [{"id": "app2.task_push", "pid": 77}],
                                                "methods": {"Start": {"reply": 4321}}})");
        const QDBusConnection connection = bus->connection();
        manager = std::make_unique<TaskInvokerManager>(connection, [connection] {
            return QSharedPointer<Launchwright::TaskInvoker>::create(connection, QStringLiteral("push"));
        });
    }
    void TearDown() override
    {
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
    for (const char *id : {"", "app1", "a.task_b.task_c", "app1.Task_push"})
        EXPECT_EQ(TaskInvokerManager::applicationIdFromTaskId(QString::fromLatin1(id)), QString()) << id;
}

TEST_F(TaskInvokerManagerTest, MirrorsTheSessionsTasksOnceReadyAndStartsTheLastTaskOfAnApplication)
{
    LogCapture log;
    EXPECT_FALSE(manager->hasTask(QStringLiteral("app1")));
    manager->initialize();
    EXPECT_FALSE(manager->hasTask(QStringLiteral("app1")));

    ASSERT_TRUE(waitForEvents([&] { return manager->hasTask(QStringLiteral("app1")); }));
    EXPECT_TRUE(manager->isTaskActive(QStringLiteral("app2")));
    EXPECT_FALSE(manager->hasTask(QStringLiteral("app2")));
    EXPECT_FALSE(manager->hasTask(QStringLiteral("x")));
    EXPECT_TRUE(log.contains(QStringLiteral("Couldn't extract appId from fullTaskId \"broken\"")));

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
    const auto readyReports = [&] {
        return log.lines().count(QStringLiteral("push.taskInvoker: Task invoker is ready"));
    };
    manager->initialize();
    ASSERT_TRUE(waitForEvents([&] { return manager->hasTask(QStringLiteral("app1")); }));
    PrivateBusConnection user(systemBus().address());

    ASSERT_TRUE(user.connection().registerService(QStringLiteral("ru.zyl.Launchwright.User")));
    ASSERT_TRUE(waitForEvents([&] { return readyReports() == 2; }));
    EXPECT_EQ(registrations(), 2u);
    ASSERT_TRUE(user.connection().unregisterService(QStringLiteral("ru.zyl.Launchwright.User")));
    ASSERT_TRUE(waitForEvents([&] { return !manager->hasTask(QStringLiteral("app1")); }));

    ASSERT_TRUE(user.connection().registerService(QStringLiteral("ru.zyl.Launchwright.User")));
    EXPECT_TRUE(waitForEvents([&] { return manager->hasTask(QStringLiteral("app1")); }));
    EXPECT_EQ(registrations(), 3u);
}

namespace {

/// A seat monitor over a pipe: a test writes to make it readable and sets who is active.
class PipeMonitor : public System::LoginMonitor {
public:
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

    active.reset();
    seatChanges();
    ASSERT_TRUE(waitForEvents([&] { return flushes == 1; }));
    active = 100000;
    seatChanges();
    ASSERT_TRUE(waitForEvents([&] { return flushes == 2; }));
    control("changeCurrentUser", 100000);
    control("changeCurrentUser", 100001);
    control("removeUser", 100001);
    ASSERT_TRUE(waitForEvents([&] { return !removals.isEmpty(); }));

    EXPECT_EQ(changes, (QList<uid_t>{100000, 100001}));
    EXPECT_EQ(removals, (QList<uid_t>{100001}));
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
