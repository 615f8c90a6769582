/*
 * Tests the service's decisions without a push server: which callers may register, where a push
 * goes, what is retried and which rows end up in the database. A recording client takes the place
 * of the network, and the tests call the service's handlers directly as the server's answers
 * would. The managers are real and work on a private bus, where a listener collects the signals
 * sent. Database content is read back through a separate sqlite3 process. A test calls makeService
 * itself, after any preparation that the service must find in place, such as installed
 * applications.
 */
#include "service/Service.h"
#include "network/NetworkClient.h"
#include "service/AppManager.h"
#include "service/Application.h"
#include "service/CallerProcess.h"
#include "service/Configuration.h"
#include "service/PowerManager.h"
#include "service/PushDBusAdaptor.h"
#include "service/TaskInvokerManager.h"
#include "service/UserManager.h"
#include "service/tests/ApplicationsDatabase.h"
#include "support/PrivateBusTest.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "tests/InstalledApplications.h"
#include "tests/PushTestSupport.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace std::chrono_literals;
using PushTest::LogCapture;
using PushTest::PrivateBusConnection;
using PushTest::waitForEvents;
using Talvor::PushNotifications::Push;

namespace {

// Its file name, "example", is the key under which the tests set and remove this application's
// state in the application manager.
const QString Executable = QStringLiteral("/usr/bin/example");

// A push with data and no title has nothing to show, so it can only be queued for the application.
Push dataPush()
{
    Push push;
    push.data = QStringLiteral("d");
    return push;
}
// The lowest id that the tests treat as a regular user; 99999 and below count as system users.
constexpr quint32 User = 100000;

/// Records what the service asks of the push client, without a server.
class RecordingClient : public NetworkClient {
public:
    // The base class gets null for its collaborators except the configuration, so the calls that
    // would need them are overridden here.
    explicit RecordingClient(System::Configuration *configuration)
        : NetworkClient(nullptr, nullptr, nullptr, nullptr, configuration, nullptr, nullptr, nullptr)
    {
    }
    bool start(const QSet<QString> &registrations) override
    {
        starts.append(registrations);
        return true;
    }
    bool stop() override { return true; }
    // The comma counts the call and then gives true as the result.
    bool restart() override { return ++restarts, true; }
    void registrate(const QString &applicationId, const QString &registrationId) override
    {
        registrations.append({applicationId, registrationId});
    }
    void confirmPush(const QString &pushId, bool) override { confirmed.append(pushId); }
    int state() const override { return 0; }

    // One entry for each start, holding the registrations it was given, so a test can tell whether
    // a user was loaded at all.
    QList<QSet<QString>> starts;
    // Hides the base class's registrations() method. A test that wants the base's set has to name
    // NetworkClient explicitly.
    QList<QPair<QString, QString>> registrations;
    QStringList confirmed;
    int restarts = 0;
};

/// A second connection that sees every signal of the daemon's interface, targeted to it or broadcast.
class SignalListener : public QObject {
    Q_OBJECT
public:
    explicit SignalListener(const std::string &address)
        : m_bus(address)
    {
        // An empty service and an empty signal name match any sender and any signal on this path
        // and interface. Signals addressed to this connection arrive as well, since the bus
        // delivers them here.
        m_bus.connection().connect(QString(), QStringLiteral("/ru/zylnet/PushwellDaemon"),
                                   QStringLiteral("ru.zylnet.PushwellDaemon"), QString(), this,
                                   SLOT(received(QDBusMessage)));
    }
    QString name() const { return m_bus.connection().baseService(); }
    QDBusConnection connection() const { return m_bus.connection(); }
    QList<QDBusMessage> messages;

public slots:
    void received(const QDBusMessage &message) { messages.append(message); }

private:
    PrivateBusConnection m_bus;
};

class PushServiceTest : public TestSupport::PrivateBusTest {
protected:
    // Installs a second application beside "org.example.app", so that tests can register two ids
    // with different executables.
    void SetUp() override
    {
        PrivateBusTest::SetUp();
        Talvor::PushNotifications::registerPushTypes();
        bus = std::make_unique<PrivateBusConnection>(systemBus().address());
        database.emplace(databasePath());
        ASSERT_TRUE(database->ready());
        installed.install(QStringLiteral("org.example.kept"), "/usr/bin/kept");
    }
    // The service goes before the database and bus connection it uses, and the bus itself goes
    // last.
    void TearDown() override
    {
        service.reset();
        database.reset();
        bus.reset();
        PrivateBusTest::TearDown();
    }
    QString databasePath() const { return QString::fromStdString((dir.path() / "applications.db").string()); }

    /// A service over real managers on the private bus, a recording client, the installed
    /// applications and the given waits and limits.
    void makeService(const Service::Timings &timings = {}, const Service::Limits &limits = {})
    {
        // Both directories lie inside the temporary one, so no settings of the machine are used.
        auto *configuration =
            new System::Configuration(QString::fromStdString((dir.path() / "etc").string()),
                                      QString::fromStdString((dir.path() / "var").string()), bus->connection());
        client = QSharedPointer<RecordingClient>::create(configuration);
        powerManager = QSharedPointer<System::PowerManager>::create(nullptr);
        userManager = QSharedPointer<System::UserManager>::create(bus->connection(), nullptr);
        appManager = QSharedPointer<System::AppManager>::create(bus->connection(), QStringLiteral("/proc"));
        // The factory gives no task invoker, so an application that is not running has to be
        // started through the launcher.
        tasks = QSharedPointer<TaskInvokerManager>::create(bus->connection(), [] { return nullptr; });
        service = std::make_unique<Service>(powerManager, userManager, appManager, client, tasks, installed.registry(),
                                            bus->connection(), timings, limits);
    }
    // Uses the pid of this test, a process sure to be alive, because the application manager
    // treats an application whose process is gone as not running. The first parameter is the
    // caller's bus name.
    CallerProcess caller(const QString &service, quint32 uid = User, const QString &executable = Executable) const
    {
        return CallerProcess(::getpid(), uid, service, executable);
    }
    QString sql(const QString &statement) const
    {
        // Goes through another process, so the answer is what was written to the file. The trim
        // removes the newline that sqlite3 puts after the last row.
        const auto result =
            TestSupport::Process::run({"sqlite3", databasePath().toStdString(), statement.toStdString()});
        return QString::fromStdString(result.out).trimmed();
    }

    TestSupport::TempDir dir;
    // Declared after dir, whose path it takes.
    PushTest::InstalledApplications installed{dir.path(), {QStringLiteral("org.example.app")}};
    std::unique_ptr<PrivateBusConnection> bus;
    std::optional<PushTest::ApplicationsDatabase> database;
    QSharedPointer<RecordingClient> client;
    QSharedPointer<System::PowerManager> powerManager;
    QSharedPointer<System::UserManager> userManager;
    QSharedPointer<System::AppManager> appManager;
    QSharedPointer<TaskInvokerManager> tasks;
    std::unique_ptr<Service> service;
};

} // namespace

TEST_F(PushServiceTest, OlderTableGainsApiVersionAndAUserSeesSystemRowsAndItsOwn)
{
    // The connection must be closed before its file is replaced, or it would go on using the
    // removed one. It is opened again below on the file with the older table.
    database->connection().close();
    QFile::remove(databasePath());
    // The table has no apiVersion column. Its rows cover a system user, the user under test,
    // another regular user, and one id claimed by both a system user and the user.
    sql(QStringLiteral(
        "CREATE TABLE applications (ownerId INTEGER NOT NULL, applicationId TEXT NOT NULL, "
        "applicationExecutable TEXT NOT NULL, applicationName TEXT NOT NULL, registrationId TEXT UNIQUE, "
        "autolaunch INTEGER NOT NULL, PRIMARY KEY (ownerId, applicationId));"
        "INSERT INTO applications VALUES (50, 'sys', '/usr/bin/sys', 'sys', 'r50', 0);"
        "INSERT INTO applications VALUES (100000, 'mine', '/usr/bin/mine', 'mine', 'r1', 1);"
        "INSERT INTO applications VALUES (100001, 'theirs', '/usr/bin/theirs', 'theirs', 'r2', 1);"
        "INSERT INTO applications VALUES (100000, 'shared', '/usr/bin/mine', 'mine', 'r3', 1);"
        "INSERT INTO applications VALUES (60, 'shared', '/usr/bin/sys', 'sys', 'r4', 0);"));
    ASSERT_TRUE(database->connection().open());

    ASSERT_TRUE(Application::initializeStorage());
    const auto loaded = Application::loadAll(User);

    // "theirs" belongs to 100001 and stays out. The key "shared" occurs twice in the result, and
    // the set folds it into one.
    EXPECT_EQ(QSet<QString>(loaded.keyBegin(), loaded.keyEnd()),
              (QSet<QString>{QStringLiteral("sys"), QStringLiteral("mine"), QStringLiteral("shared")}));
    EXPECT_EQ(loaded.value(QStringLiteral("mine"))->apiVersion(), 1);
    EXPECT_FALSE(loaded.value(QStringLiteral("mine"))->hasFeature(Application::PublishNotification));
    EXPECT_EQ(loaded.value(QStringLiteral("sys"))->ownerId(), 50u);
    // A system user's registration of an id and the user's own are two records.
    QSet<quint32> sharedOwners;
    for (const auto *application : loaded.values(QStringLiteral("shared")))
        sharedOwners.insert(application->ownerId());
    EXPECT_EQ(sharedOwners, (QSet<quint32>{60, User}));
    // Rows that existed before the column was added count as version 1, which lacks notification
    // publishing.
    EXPECT_EQ(sql(QStringLiteral("SELECT DISTINCT apiVersion FROM applications;")), QStringLiteral("1"));
    // The loaded records belong to the caller.
    qDeleteAll(loaded);
}

// The registrationId column is unique. Two empty strings would collide there, while SQLite lets
// any number of rows hold NULL, so clearing the second record works only if an empty id is stored
// as NULL.
TEST_F(PushServiceTest, EmptyRegistrationIdIsStoredAsNullSoManyRowsCanBeCleared)
{
    Application first(QStringLiteral("a"), caller(QStringLiteral(":1.1")));
    Application second(QStringLiteral("b"), caller(QStringLiteral(":1.2"), User, QStringLiteral("/usr/bin/other")));
    ASSERT_TRUE(first.isValid());
    ASSERT_TRUE(second.isValid());
    ASSERT_TRUE(first.setRegistrationId(QStringLiteral("r1")));
    ASSERT_TRUE(second.setRegistrationId(QStringLiteral("r2")));

    EXPECT_TRUE(first.setRegistrationId(QString()));
    EXPECT_TRUE(second.setRegistrationId(QString()));

    EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM applications WHERE registrationId IS NULL;")),
              QStringLiteral("2"));
    // The NULL must come back as an empty string, both from the object in memory and from a record
    // loaded anew.
    EXPECT_EQ(first.registrationId(), QString());
    EXPECT_EQ(Application::loadAll(User).value(QStringLiteral("a"))->registrationId(), QString());
}

TEST_F(PushServiceTest, NewRecordsTakeAutolaunchFromTheOwnerAndDeletedExecutablesGetNoRow)
{
    // The owners sit on either side of the limit: 100000 gets autolaunch, 99999 does not.
    Application regular(QStringLiteral("a"), caller(QStringLiteral(":1.1"), 100000));
    Application system(QStringLiteral("b"), caller(QStringLiteral(":1.1"), 99999));
    // Linux adds " (deleted)" to the executable link of a process whose file was removed. Such a
    // path names no application, so the record is invalid and nothing is stored.
    Application deleted(QStringLiteral("c"), caller(QStringLiteral(":1.1"), 100000, Executable + " (deleted)"));

    EXPECT_TRUE(regular.autolaunch());
    EXPECT_FALSE(system.autolaunch());
    EXPECT_EQ(regular.apiVersion(), 2);
    EXPECT_FALSE(deleted.isValid());
    EXPECT_EQ(sql(QStringLiteral("SELECT applicationId FROM applications ORDER BY applicationId;")),
              QStringLiteral("a\nb"));
}

TEST_F(PushServiceTest, UnidentifiedCallerIsRefusedEverywhere)
{
    makeService();
    const CallerProcess noUid(::getpid(), CallerProcess::InvalidUid, QStringLiteral(":1.1"), Executable);
    const CallerProcess noExecutable(::getpid(), User, QStringLiteral(":1.1"), QString());

    // One caller lacks the user id, the other the executable. Neither may leave a trace through
    // any of the three calls: no request to the server, no row and no window state.
    for (const auto &identity : {noUid, noExecutable}) {
        EXPECT_FALSE(service->registrate(QStringLiteral("org.example.app"), identity));
        service->useApiVersion(QStringLiteral("org.example.app"), 1, identity);
        service->updateWindowStatus(true, identity);
    }
    EXPECT_TRUE(client->registrations.isEmpty());
    EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM applications;")), QStringLiteral("0"));
    // The caller without an executable would have been filed under an empty name.
    EXPECT_EQ(appManager->state(QString()), System::AppManager::NotRunning);
}

TEST_F(PushServiceTest, FetchingPushesForAnUnknownIdCreatesNoRow)
{
    makeService();
    // Asking for pushes is a read. An id that was never registered gives an empty list and must
    // not be registered by the question.
    EXPECT_TRUE(
        service->pushNotifications(QStringLiteral("org.example.app"), caller(QStringLiteral(":1.1"))).isEmpty());
    EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM applications;")), QStringLiteral("0"));
}

TEST_F(PushServiceTest, SystemUsersEarlierClaimOfAnIdLeavesTheUsersOwnRecordToIt)
{
    const QString id = QStringLiteral("org.example.app");
    const CallerProcess nobody = caller(QStringLiteral(":1.1"), 65534);
    makeService();
    // In the foreground the application is signalled and its push queued, with no launch in
    // between.
    appManager->setWindowStatus(QStringLiteral("example"), ::getpid(), User, true);

    // The same id is claimed three times. User 65534 is first, which does not block user 100000,
    // as the two have separate records. The third claim comes from 100000 again but from another
    // executable, and is refused because that user's record belongs to the first one.
    ASSERT_TRUE(service->registrate(id, nobody));
    EXPECT_TRUE(service->registrate(id, caller(QStringLiteral(":1.2"))));
    EXPECT_FALSE(service->registrate(id, caller(QStringLiteral(":1.3"), User, QStringLiteral("/usr/bin/evil"))));
    // The server answers by application id; each answer goes to the registration it answers.
    service->gotRegistrationResult(id, QStringLiteral("reg-nobody"), Protocol::RegistrationStatus::SUCCESS);
    // Both answers carry the same id, so they are matched in the order of the requests: the first
    // goes to 65534 and the second to 100000.
    service->gotRegistrationResult(id, QStringLiteral("reg-user"), Protocol::RegistrationStatus::SUCCESS);
    EXPECT_EQ(sql(QStringLiteral("SELECT ownerId, applicationExecutable, registrationId FROM applications "
                                 "ORDER BY ownerId;")),
              QStringLiteral("65534|/usr/bin/example|reg-nobody\n100000|/usr/bin/example|reg-user"));

    service->gotPush(id, QStringLiteral("reg-user"), QStringLiteral("p1"), dataPush());
    // The push names "reg-user", so the queue of the other owner stays empty although the
    // application id is the same.
    EXPECT_TRUE(service->pushNotifications(id, nobody).isEmpty());
    EXPECT_EQ(service->pushNotifications(id, caller(QStringLiteral(":1.2"))).size(), 1);

    // Loaded again for the user, each record still answers to its own owner.
    service->newUser(User);
    EXPECT_TRUE(service->registrate(id, nobody));
    EXPECT_TRUE(service->registrate(id, caller(QStringLiteral(":1.2"))));
}

TEST_F(PushServiceTest, OnlyInstalledApplicationsAreRegisteredUpToEachUsersCap)
{
    installed.install(QStringLiteral("org.example.third"), "/usr/bin/third");
    // At most two records for one user.
    makeService({}, Service::Limits{2});
    LogCapture log;

    // A caller that makes up ids must cost nothing: after a thousand attempts there is no row and
    // no request to the server.
    for (int i = 0; i < 1000; ++i)
        ASSERT_FALSE(
            service->registrate(QStringLiteral("org.madeup.app%1").arg(i), caller(QStringLiteral(":1.1"), 65534)));
    // Text that does not have the form of an id is refused as well.
    EXPECT_FALSE(service->registrate(QStringLiteral("not an id"), caller(QStringLiteral(":1.1"), 65534)));
    EXPECT_TRUE(client->registrations.isEmpty());
    EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM applications;")), QStringLiteral("0"));
    EXPECT_TRUE(log.contains(QStringLiteral("no such application is installed")));

    ASSERT_TRUE(service->registrate(QStringLiteral("org.example.app"), caller(QStringLiteral(":1.1"))));
    ASSERT_TRUE(service->registrate(QStringLiteral("org.example.kept"),
                                    caller(QStringLiteral(":1.1"), User, QStringLiteral("/usr/bin/kept"))));
    // The application is installed, so the cap alone is the ground for this refusal.
    EXPECT_FALSE(service->registrate(QStringLiteral("org.example.third"),
                                     caller(QStringLiteral(":1.1"), User, QStringLiteral("/usr/bin/third"))));
    EXPECT_TRUE(log.contains(QStringLiteral("the most one user may have is 2")));
    // The cap counts each user's records, and leaves the ones it has in service.
    EXPECT_TRUE(service->registrate(QStringLiteral("org.example.third"),
                                    caller(QStringLiteral(":1.2"), 65534, QStringLiteral("/usr/bin/third"))));
    // Registering an id again adds no record, so it passes although the user is at the cap.
    EXPECT_TRUE(service->registrate(QStringLiteral("org.example.app"), caller(QStringLiteral(":1.1"))));
    // Two first registrations, one by user 65534 and one repeat make four requests. The refused
    // ones never reached the client.
    EXPECT_EQ(client->registrations.size(), 4);
}

TEST_F(PushServiceTest, SignalForARecordWithoutBusNameIsNotBroadcast)
{
    SignalListener listener(systemBus().address());
    makeService();
    {
        // The record is destroyed at the end of the block, but its row remains. The service then
        // loads it for the user as a record whose application has not called yet and so has no bus
        // name.
        Application stored(QStringLiteral("org.example.app"), caller(QString()));
        ASSERT_TRUE(stored.setRegistrationId(QStringLiteral("reg")));
    }
    service->newUser(User);
    appManager->setWindowStatus(QStringLiteral("example"), ::getpid(), User, true);
    LogCapture log;

    // Both calls would signal the application. A D-Bus signal without a destination is a
    // broadcast, which the listener would receive.
    service->gotPush(QStringLiteral("org.example.app"), QStringLiteral("reg"), QStringLiteral("p1"), dataPush());
    service->gotRegistrationResult(QStringLiteral("org.example.app"), QStringLiteral("reg"),
                                   Protocol::RegistrationStatus::SUCCESS);
    // A marker signal that does reach the listener shows that nothing before it was delivered.
    appManager->sendSignal(listener.name(), QStringLiteral("Marker"), {});

    // The bus keeps the order of messages between two connections, so a marker that arrives first
    // proves that the two earlier signals were not sent.
    ASSERT_TRUE(waitForEvents([&] { return !listener.messages.isEmpty(); }));
    EXPECT_EQ(listener.messages.first().member(), QStringLiteral("Marker"));
    EXPECT_TRUE(log.contains(QStringLiteral("without a destination"))) << log.lines().join('\n').toStdString();
}

TEST_F(PushServiceTest, LauncherIsRootOrTheCurrentUserAndKeepsTheRoleWhileOnTheBus)
{
    makeService();
    // Emits the manager's signal by hand, to set the current user without a user manager on the
    // bus.
    userManager->currentUserChanged(User);
    auto first = std::make_unique<PrivateBusConnection>(systemBus().address());
    PrivateBusConnection second(systemBus().address());
    const QString firstName = first->connection().baseService();
    const QString secondName = second.connection().baseService();

    // User 65534 is neither root nor the current user. The next two calls show that the holder may
    // ask again, and the fourth that even root cannot take the role from a connection still
    // present.
    EXPECT_FALSE(service->registrateLauncher(firstName, 65534));
    EXPECT_TRUE(service->registrateLauncher(firstName, User));
    EXPECT_TRUE(service->registrateLauncher(firstName, 0));
    EXPECT_FALSE(service->registrateLauncher(secondName, 0));
    EXPECT_EQ(appManager->launcher(), firstName);

    // Closing the connection makes its name leave the bus. The manager learns this from a bus
    // signal, so the role becomes free only once the event loop has run.
    first.reset();
    ASSERT_TRUE(waitForEvents([&] { return appManager->launcher().isEmpty(); }));
    EXPECT_TRUE(service->registrateLauncher(secondName, User));
}

TEST_F(PushServiceTest, FiringNotifyTimerAlsoLetsTheDeviceSleepAfterTheAppsWorkTime)
{
    // The second and third waits are short, so the notify and apps work timers run out within the
    // test. The first is too long to play a part.
    makeService({10000, 20, 30});
    ASSERT_TRUE(service->registrate(QStringLiteral("org.example.app"), caller(QStringLiteral(":1.1"))));
    service->gotRegistrationResult(QStringLiteral("org.example.app"), QStringLiteral("reg"),
                                   Protocol::RegistrationStatus::SUCCESS);
    // With the application in the foreground the push is signalled and not turned into a launch.
    appManager->setWindowStatus(QStringLiteral("example"), ::getpid(), User, true);
    int appsWorkTimeouts = 0;
    QObject::connect(powerManager.data(), &System::PowerManager::appsWorkTimeout, [&] { ++appsWorkTimeouts; });
    LogCapture log;

    service->gotPush(QStringLiteral("org.example.app"), QStringLiteral("reg"), QStringLiteral("p1"), dataPush());

    // The apps work timer must go off once after the push although the application never fetched
    // it; the log then shows that sleep is allowed again.
    ASSERT_TRUE(waitForEvents([&] { return appsWorkTimeouts == 1; }, 5s));
    EXPECT_TRUE(log.contains(QStringLiteral("Allowing system to sleep")));
}

TEST_F(PushServiceTest, RetryOfARegistrationWhoseRecordLeftIsSkipped)
{
    // The first wait is the one before a registration is tried again; 20 keeps it short, and the
    // others stay out of the way.
    makeService({20, 10000, 60000});
    ASSERT_TRUE(service->registrate(QStringLiteral("org.example.app"), caller(QStringLiteral(":1.1"))));
    ASSERT_TRUE(
        service->registrate(QStringLiteral("org.example.kept"), caller(QStringLiteral(":1.1"), User, "/usr/bin/kept")));
    // Drops the two initial requests, so that what follows is retries alone.
    client->registrations.clear();

    service->gotRegistrationResult(QStringLiteral("org.example.app"), QString(),
                                   Protocol::RegistrationStatus::SERVER_BUSY);
    service->gotRegistrationResult(QStringLiteral("org.example.kept"), QString(),
                                   Protocol::RegistrationStatus::REGISTRATION_INVALID);
    // Takes the executable's name, not the application id. It comes before the event loop runs, so
    // the record is gone when its retry falls due.
    service->applicationRemoved(QStringLiteral("example"));

    ASSERT_TRUE(waitForEvents([&] { return !client->registrations.isEmpty(); }));
    // A condition that is never true makes this a plain wait of 100 ms with the event loop
    // running, in which a late retry for the removed application would show up. Its false result
    // is expected.
    waitForEvents([] { return false; }, 100ms);
    EXPECT_EQ(client->registrations, (QList<QPair<QString, QString>>{{QStringLiteral("org.example.kept"), QString()}}));
}

TEST_F(PushServiceTest, SystemUserIsNotLoaded)
{
    makeService();
    // One below the first regular user: the client is not started for it, while 100000 starts it
    // once.
    service->newUser(99999);
    EXPECT_TRUE(client->starts.isEmpty());
    service->newUser(User);
    EXPECT_EQ(client->starts.size(), 1);
}

TEST_F(PushServiceTest, EachPushTakesTheRoadItsApiVersionStateAndContentGiveIt)
{
    enum State { NotRunning, Background, Foreground };
    // A row gives the push and the state of the application, then the outcome: signals in order of
    // sending, whether the push is confirmed before a fetch, and whether it waits in the queue. A
    // titled push with data, for example, is shown and also signalled, but is confirmed only once
    // it is fetched.
    const struct {
        const char *name;
        int apiVersion;
        State state;
        QString title;
        QString data;
        QString registrationId;
        QStringList signalsSent;
        bool confirmedAtOnce;
        bool queued;
    } cases[] = {
        {"titled without data is only shown", 2, Background, "T", "", "reg", {"CreateNotification"}, true, false},
        {"titled with data is shown and queued",
         2,
         Background,
         "T",
         "d",
         "reg",
         {"CreateNotification", "NotificationsAvailable"},
         false,
         true},
        {"api 1 is never shown", 1, Background, "T", "d", "reg", {"NotificationsAvailable"}, false, true},
        {"foreground is always queued", 2, Foreground, "T", "", "reg", {"NotificationsAvailable"}, false, true},
        {"empty push is dropped", 2, Background, "", "", "reg", {}, false, false},
        {"foreign registration is dropped", 2, Foreground, "", "d", "other", {}, false, false},
        {"not running is launched", 2, NotRunning, "", "d", "reg", {"LaunchApplication"}, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // One connection plays both application and launcher, so that signals to either land in
        // one list and their order can be compared.
        SignalListener peer(systemBus().address());
        makeService();
        appManager->setLauncher(peer.name());
        ASSERT_TRUE(service->registrate(QStringLiteral("org.example.app"), caller(peer.name())));
        service->gotRegistrationResult(QStringLiteral("org.example.app"), QStringLiteral("reg"),
                                       Protocol::RegistrationStatus::SUCCESS);
        // Comes after the registration, which creates the record with version 2; version 1 then
        // switches notifications off.
        service->useApiVersion(QStringLiteral("org.example.app"), c.apiVersion, caller(peer.name()));
        // A case without a window status is what makes the application count as not running.
        if (c.state != NotRunning)
            appManager->setWindowStatus(QStringLiteral("example"), ::getpid(), User, c.state == Foreground);
        // Waits for the signal about the registration and drops it, or it would be counted among
        // those of the push.
        ASSERT_TRUE(waitForEvents([&] { return peer.messages.size() == 1; }));
        peer.messages.clear();

        Push push;
        push.title = c.title;
        push.data = c.data;
        service->gotPush(QStringLiteral("org.example.app"), c.registrationId, QStringLiteral("p1"), push);
        // Sent after the push on the same connection, so once it arrives, the signals caused by
        // the push have arrived too.
        appManager->sendSignal(peer.name(), QStringLiteral("Marker"), {});
        ASSERT_TRUE(
            waitForEvents([&] { return !peer.messages.isEmpty() && peer.messages.last().member() == "Marker"; }));

        QStringList sent;
        // Leaves out the marker at the end.
        for (const auto &message : peer.messages.mid(0, peer.messages.size() - 1))
            sent.append(message.member());
        EXPECT_EQ(sent, c.signalsSent);
        // Must be checked before the fetch below, since fetching a queued push confirms it.
        EXPECT_EQ(client->confirmed, c.confirmedAtOnce ? QStringList{QStringLiteral("p1")} : QStringList{});
        EXPECT_EQ(service->pushNotifications(QStringLiteral("org.example.app"), caller(peer.name())).size(),
                  c.queued ? 1 : 0);
        // The service goes first and the rows after it, so the next case starts with neither a
        // loaded record nor a stored one for this user.
        service.reset();
        Application::removeUserApplications(User);
    }
}

TEST_F(PushServiceTest, RegistrationResultsAreReportedRetriedOrIgnoredByStatus)
{
    SignalListener peer(systemBus().address());
    // A short first wait lets the retries happen within the test.
    makeService({20, 10000, 60000});
    ASSERT_TRUE(service->registrate(QStringLiteral("org.example.app"), caller(peer.name())));
    client->registrations.clear();
    LogCapture log;

    // This status is reported to the application as 1 with a message, and yet the id that came
    // with it is kept, both in the row and among the client's registrations.
    service->gotRegistrationResult(QStringLiteral("org.example.app"), QStringLiteral("r1"),
                                   Protocol::RegistrationStatus::APPLICATION_NOT_FOUND);
    ASSERT_TRUE(waitForEvents([&] { return peer.messages.size() == 1; }));
    EXPECT_EQ(peer.messages.first().arguments(),
              (QVariantList{QStringLiteral("r1"), 1,
                            QStringLiteral("Push registration error: application was not found on push server")}));
    // Names the base class because the recording client has a list of the same name.
    EXPECT_TRUE(client->NetworkClient::registrations().contains(QStringLiteral("r1")));
    EXPECT_EQ(sql(QStringLiteral("SELECT registrationId FROM applications;")), QStringLiteral("r1"));

    // A denied request and the unknown status 9 bring neither a signal nor a retry. Their id "x"
    // is not kept either, as the next retry still goes out with "r1".
    service->gotRegistrationResult(QStringLiteral("org.example.app"), QStringLiteral("x"),
                                   Protocol::RegistrationStatus::ACCESS_DENIED);
    service->gotRegistrationResult(QStringLiteral("org.example.app"), QStringLiteral("x"),
                                   Protocol::RegistrationStatus(9));
    // A busy server is asked again with the id already held, "r1".
    service->gotRegistrationResult(QStringLiteral("org.example.app"), QString(),
                                   Protocol::RegistrationStatus::SERVER_BUSY);
    ASSERT_TRUE(waitForEvents([&] { return client->registrations.size() == 1; }));
    // An invalid registration is tried again with an empty id, which asks the server for a new
    // one.
    service->gotRegistrationResult(QStringLiteral("org.example.app"), QString(),
                                   Protocol::RegistrationStatus::REGISTRATION_INVALID);
    ASSERT_TRUE(waitForEvents([&] { return client->registrations.size() == 2; }));
    // Leaves time for a retry or signal that should not come.
    waitForEvents([] { return false; }, 100ms);

    EXPECT_EQ(client->registrations,
              (QList<QPair<QString, QString>>{{QStringLiteral("org.example.app"), QStringLiteral("r1")},
                                              {QStringLiteral("org.example.app"), QString()}}));
    EXPECT_EQ(peer.messages.size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Registration status is unknown")));
}

TEST_F(PushServiceTest, ApplicationStateFallsBackToNotRunningWhenItsProcessIsGone)
{
    makeService();
    SignalListener launcher(systemBus().address());
    appManager->setWindowStatus(QStringLiteral("alive"), ::getpid(), User, true);
    // The pid is far above the highest that Linux gives out, so no such process exists. The stored
    // state is Background, but reading it must give NotRunning.
    appManager->setWindowStatus(QStringLiteral("gone"), 999999999, User, false);
    appManager->setWindowStatus(QStringLiteral("system"), ::getpid(), 0, false);
    EXPECT_EQ(appManager->state(QStringLiteral("alive")), System::AppManager::Foreground);
    EXPECT_EQ(appManager->state(QStringLiteral("gone")), System::AppManager::NotRunning);
    EXPECT_EQ(appManager->state(QStringLiteral("never")), System::AppManager::NotRunning);

    // With no launcher registered there is nobody to ask, and the launch fails. Once one is set,
    // the same call succeeds and the state becomes Launching at once, before a window appears.
    EXPECT_FALSE(appManager->launch(QStringLiteral("gone")));
    appManager->setLauncher(launcher.name());
    EXPECT_TRUE(appManager->launch(QStringLiteral("gone")));
    EXPECT_EQ(appManager->state(QStringLiteral("gone")), System::AppManager::Launching);
    ASSERT_TRUE(waitForEvents([&] { return !launcher.messages.isEmpty(); }));
    EXPECT_EQ(launcher.messages.first().member(), QStringLiteral("LaunchApplication"));
    EXPECT_EQ(launcher.messages.first().arguments(), QVariantList{QStringLiteral("gone")});

    // Drops the states of regular users, here the pending launch, and keeps that of the
    // application owned by user 0.
    appManager->clearUserStates();
    EXPECT_EQ(appManager->state(QStringLiteral("gone")), System::AppManager::NotRunning);
    EXPECT_EQ(appManager->state(QStringLiteral("system")), System::AppManager::Background);
}

TEST(PushConfigurationValues, RefusesValuesThatDoNotFitTheirKey)
{
    // A port must be a number from 1 to 65535, so 0, 70000 and the text "443" are refused. Types
    // are not converted for switches either: 1 is no boolean. A credentials id may be negative
    // while a protocol may not, and a key that is not known passes.
    const struct {
        QVariantMap map;
        bool refused;
    } cases[] = {
        {{{QStringLiteral("port"), 443}}, false},
        {{{QStringLiteral("port"), QStringLiteral("443")}}, true},
        {{{QStringLiteral("port"), 0}}, true},
        {{{QStringLiteral("port"), 70000}}, true},
        {{{QStringLiteral("port"), uint(65535)}}, false},
        {{{QStringLiteral("crlValidation"), 1}}, true},
        {{{QStringLiteral("crlValidation"), false}}, false},
        {{{QStringLiteral("audience"), QStringList{QStringLiteral("a")}}}, false},
        {{{QStringLiteral("audience"), QStringLiteral("a")}}, true},
        {{{QStringLiteral("credentialsId"), -1}}, false},
        {{{QStringLiteral("protocol"), -1}}, true},
        {{{QStringLiteral("address"), 5}}, true},
        {{{QStringLiteral("unknown"), 5}}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.map.firstKey().toStdString() + "=" + c.map.first().toString().toStdString());
        // An empty result means that no value was found unfit.
        EXPECT_EQ(!System::Configuration::invalidValue(c.map).isEmpty(), c.refused);
    }
}

#include "ServiceTest.moc"
