#include "network/Auth.h"
#include "network/CrlManager.h"
#include "network/Monitor.h"
#include "network/NetworkClient.h"
#include "network/NetworkEngine.h"
#include "network/RequestBuilder.h"
#include "network/Validator.h"
#include "service/AppManager.h"
#include "service/Application.h"
#include "service/CallerProcess.h"
#include "service/Configuration.h"
#include "service/PowerManager.h"
#include "service/PushDBusAdaptor.h"
#include "service/Service.h"
#include "service/TaskInvokerManager.h"
#include "service/UserManager.h"
#include "service/tests/ApplicationsDatabase.h"
#include "service/tests/DaemonPeer.h"
#include "support/PrivateBusTest.h"
#include "support/Process.h"
#include "support/StandIn.h"
#include "support/TempDir.h"
#include "tests/InstalledApplications.h"
#include "tests/PushTestPki.h"
#include "tests/PushTestServer.h"
#include "tests/PushTestSupport.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <QtCrypto>
#include <boost/json.hpp>
#include <filesystem>
#include <gtest/gtest.h>
#include <launchwright-qt5/TaskInvoker.h>
#include <unistd.h>

using namespace std::chrono_literals;
using PushTest::DeviceFrame;
using PushTest::PrivateBusConnection;
using PushTest::PushTestPki;
using PushTest::PushTestServer;
using PushTest::waitForEvents;
using Talvor::PushNotifications::Push;
using Talvor::PushNotifications::PushList;

namespace {

// The daemon uses this one string as its bus name and as the interface name in method calls.
const QString DaemonName = QStringLiteral("ru.zylnet.PushwellDaemon");
const QString DaemonPath = QStringLiteral("/ru/zylnet/PushwellDaemon");

// Keeps the client from waiting for a network, which the loopback server does not need.
class AlwaysOnline : public Monitor {
public:
    bool isOnline() const override { return true; }
};

class AnsweringSession : public SignOnSession {
public:
    void process(const QVariantMap &, const QString &) override
    {
        // The answer comes on the next turn of the event loop, never from inside process(), so the
        // caller has returned from its call before the response arrives.
        QTimer::singleShot(0, this, [this] { emit response({{QStringLiteral("AccessToken"), QStringLiteral("t")}}); });
    }
};

// Gives out sessions that answer with a fixed token. The id 7 is the credentialsId that
// startDaemon writes into the configuration.
class AnsweringIdentity : public SignOnIdentity {
public:
    quint32 id() const override { return 7; }
    SignOnSession *createSession(const QString &) override { return new AnsweringSession; }
    // Deletion is deferred because the session may still be emitting its response when it is given
    // back.
    void destroySession(SignOnSession *session) override { session->deleteLater(); }
};

/// Takes every "Identify" call on its connection and never answers it, as a hung caller would.
class SilentSandbox : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kestraneos.kestjailed")
public:
    int calls = 0;

public slots:
    QVariantMap Identify()
    {
        // Tells QtDBus that the reply will be sent by hand, so the empty map returned below never
        // goes out. The counter shows a test that the call has arrived.
        setDelayedReply(true);
        ++calls;
        return {};
    }
};

/// The service core with its real parts, published on a private system bus under the daemon's name,
/// against the loopback push server; the connection manager and the sign-on service are stood in for.
class ServiceLoopback : public TestSupport::PrivateBusTest {
protected:
    // Stops short of building the service, so a test can still add rows to the database or choose
    // the configuration of the runtime manager before startDaemon.
    void SetUp() override
    {
        PrivateBusTest::SetUp();
        Talvor::PushNotifications::registerPushTypes();
        // A static pointer that is not deleted: the crypto library is initialised by the first
        // test and stays up for the rest of the process.
        static auto *qca = new QCA::Initializer;
        Q_UNUSED(qca);
        pki.trustRootInTls();
        ASSERT_TRUE(server.listenLocal());
        daemonBus = std::make_unique<PrivateBusConnection>(systemBus().address());
        deviceId = std::make_unique<TestSupport::StandIn>("deviceid-standin", systemBus().address(),
                                                          "org.instance_unique_device_id", R"({"deviceId": "dev"})");
        userManager = std::make_unique<TestSupport::StandIn>("usermanager-standin", systemBus().address(),
                                                             "org.kestraneos.usermanager");
        database.emplace(QString::fromStdString((root.path() / "applications.db").string()));
        ASSERT_TRUE(database->ready());
    }
    void TearDown() override
    {
        service.reset();
        database.reset();
        runtimeManager.reset();
        userManager.reset();
        deviceId.reset();
        daemonBus.reset();
        PrivateBusTest::TearDown();
    }

    void startDaemon(const std::string &launchwrightConfig = "{}", const Caller::BusOptions &callers = {})
    {
        runtimeManager = std::make_unique<TestSupport::StandIn>("launchwright-system-standin", systemBus().address(),
                                                                "ru.zyl.Launchwright", launchwrightConfig);
        // Written before the configuration object is created on this directory. The port is the
        // one the loopback server was given, so it is known only at run time. Revocation checks
        // are off, and the credentials id matches the identity above.
        root.write("var/pushwell-daemon/pushwell-daemon.conf",
                   "[Remote]\nip=127.0.0.1\nport=" + std::to_string(server.serverPort()) +
                       "\nhostNameValidation=relaxed\ncrlValidation=false\nocspValidation=false\nprotocol=2"
                       "\n[Auth]\ncredentialsId=7\nhost=127.0.0.1\ntokenEndpoint=/token\n");
        QDBusConnection bus = daemonBus->connection();
        auto configuration =
            QSharedPointer<System::Configuration>::create(QString::fromStdString((root.path() / "etc").string()),
                                                          QString::fromStdString((root.path() / "var").string()), bus);
        const QString provider = Validator::defaultProvider();
        auto *validator = new Validator(
            pki.trustedRoots(provider),
            new CrlManager(QString::fromStdString((root.path() / "state").string()), provider, 5s), provider);
        auto engine = QSharedPointer<NetworkEngine>::create(validator);
        // The engine takes the validator in its constructor, so the parent can be set only
        // afterwards. From then on the engine deletes it.
        validator->setParent(engine.data());
        // The factory ignores the id it is asked for and makes a new answering identity for each
        // request.
        auto auth =
            QSharedPointer<Auth>::create([](quint32) { return std::make_unique<AnsweringIdentity>(); }, nullptr);
        // The client gets a power manager of its own, apart from the one the service is given
        // below.
        client = QSharedPointer<NetworkClient>::create(
            engine, QSharedPointer<AlwaysOnline>::create(), auth, configuration,
            QSharedPointer<System::PowerManager>::create(),
            QSharedPointer<RequestBuilder>::create(QSharedPointer<Protocol>::create(), configuration));
        appManager = QSharedPointer<System::AppManager>::create(bus, QStringLiteral("/proc"));
        service = std::make_unique<Service>(
            QSharedPointer<System::PowerManager>::create(nullptr),
            QSharedPointer<System::UserManager>::create(bus, nullptr), appManager, client,
            QSharedPointer<TaskInvokerManager>::create(
                bus, [bus] { return QSharedPointer<Launchwright::TaskInvoker>::create(bus, QStringLiteral("push")); }),
            installed.registry(), bus, Service::Timings{}, Service::Limits{});
        // Must be attached before registerObject, which exports the adaptors the object has at
        // that moment. The service is its parent and deletes it.
        new PushDBusAdaptor(service.get(), callers);
        ASSERT_TRUE(bus.registerObject(DaemonPath, service.get(), QDBusConnection::ExportAdaptors));
        // The name is claimed after the object is in place, so a caller that finds the name also
        // finds the object.
        ASSERT_TRUE(bus.registerService(DaemonName));
        ASSERT_TRUE(service->start());
    }
    bool connected()
    {
        return waitForEvents([&] { return client->state() == NetworkClient::ReadyState; });
    }
    /// The registration id the server gave, once the application heard of it.
    QString registrate(PushTest::DaemonPeer &application, const QString &applicationId)
    {
        // The method reply only says that the request was taken. The outcome follows as a
        // RegistrationStatus signal with the id, a status and a message, where 0 and an empty text
        // mean success. Without a signal the result is a null string, which a test must check
        // before using it.
        const auto reply = application.call(QStringLiteral("Registrate"), {applicationId});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        if (!waitForEvents([&] { return !application.signalsNamed(QStringLiteral("RegistrationStatus")).isEmpty(); }))
            return {};
        const auto status = application.signalsNamed(QStringLiteral("RegistrationStatus")).first().arguments();
        EXPECT_EQ(status.value(1).toInt(), 0);
        EXPECT_EQ(status.value(2).toString(), QString());
        return status.value(0).toString();
    }
    // The service names an application by its executable. The caller here is this test program, so
    // its file name is what turns up in notifications, task names and rows.
    static QString ownName() { return QFileInfo(QCoreApplication::applicationFilePath()).fileName(); }

    PushTestPki &pki = PushTestPki::instance();
    PushTestServer server;
    // Declared before the installed applications, which are set up inside this directory.
    TestSupport::TempDir root{"push-service-loopback"};
    // The application is this test program, which talks to the daemon itself.
    PushTest::InstalledApplications installed{
        root.path(), {QStringLiteral("org.example.app")}, std::filesystem::read_symlink("/proc/self/exe")};
    std::unique_ptr<PrivateBusConnection> daemonBus;
    std::unique_ptr<TestSupport::StandIn> deviceId;
    std::unique_ptr<TestSupport::StandIn> userManager;
    std::unique_ptr<TestSupport::StandIn> runtimeManager;
    std::optional<PushTest::ApplicationsDatabase> database;
    QSharedPointer<NetworkClient> client;
    QSharedPointer<System::AppManager> appManager;
    std::unique_ptr<Service> service;
};

} // namespace

TEST_F(ServiceLoopback, ApplicationRegistersIsToldOfAPushFetchesItAndTheServerGetsTheConfirmation)
{
    startDaemon();
    ASSERT_TRUE(connected());
    PushTest::DaemonPeer application(systemBus().address());
    PushTest::DaemonPeer bystander(systemBus().address());

    const QString registrationId = registrate(application, QStringLiteral("org.example.app"));
    ASSERT_FALSE(registrationId.isEmpty());
    // Read by a separate sqlite3 process, so the row is seen as stored in the file and not as held
    // in the service's memory.
    const auto row = TestSupport::Process::run(
        {"sqlite3", (root.path() / "applications.db").string(),
         "SELECT ownerId, applicationId, registrationId, autolaunch, apiVersion FROM applications;"});
    EXPECT_EQ(row.out, "0|org.example.app|" + registrationId.toStdString() + "|0|2\n");

    // Puts the application in the background. Without a window status it would count as not
    // running, and the service would try to launch it and not send it a signal.
    application.call(QStringLiteral("UpdateWindowStatus"), {false});
    server.sendPush(QStringLiteral("org.example.app"), registrationId, QStringLiteral("p1"), QStringLiteral("payload"));
    ASSERT_TRUE(
        waitForEvents([&] { return !application.signalsNamed(QStringLiteral("NotificationsAvailable")).isEmpty(); }));

    // Fetching is what triggers the confirmation: a push with data stays queued and unconfirmed
    // until the application has asked for it.
    const auto reply = application.call(QStringLiteral("GetPushNotifications"), {QStringLiteral("org.example.app")});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(reply.signature(), QStringLiteral("a(ssssssu)"));
    const auto pushes = qdbus_cast<PushList>(reply.arguments().value(0));
    ASSERT_EQ(pushes.size(), 1);
    EXPECT_EQ(pushes.first().data, QStringLiteral("payload"));
    ASSERT_TRUE(waitForEvents([&] { return server.count(DeviceFrame::Kind::Confirmation) == 1; }));
    EXPECT_EQ(server.frames(DeviceFrame::Kind::Confirmation).first().pushId, QStringLiteral("p1"));
    EXPECT_TRUE(server.frames(DeviceFrame::Kind::Confirmation).first().forwarded);
    // Both signals were addressed to the application alone. Broadcasts such as a readiness change after a
    // reconnect on a busy machine may reach the bystander; the application's own signals may not.
    for (const QString &member : {QStringLiteral("RegistrationStatus"), QStringLiteral("NotificationsAvailable")})
        EXPECT_TRUE(bystander.signalsNamed(member).isEmpty()) << member.toStdString();
}

// A push with a title but no data has nothing for the application to fetch. The launcher shows it,
// the server gets its confirmation at once, and the queue stays empty.
TEST_F(ServiceLoopback, TitledPushForABackgroundApplicationIsShownByTheLauncherAndConfirmed)
{
    startDaemon();
    ASSERT_TRUE(connected());
    PushTest::DaemonPeer application(systemBus().address());
    PushTest::DaemonPeer launcher(systemBus().address());
    const QString registrationId = registrate(application, QStringLiteral("org.example.app"));
    application.call(QStringLiteral("UpdateWindowStatus"), {false});
    // The role has to be taken before the push arrives, since the notification is sent to whoever
    // holds it.
    EXPECT_EQ(launcher.call(QStringLiteral("RegistrateApplicationLauncher")).arguments().value(0), QVariant(true));

    Push push;
    push.title = QStringLiteral("Title");
    push.message = QStringLiteral("Message");
    push.action = QStringLiteral("open");
    // Enters at the service and skips the network on the way in. The confirmation still travels to
    // the loopback server, where it is counted below.
    service->gotPush(QStringLiteral("org.example.app"), registrationId, QStringLiteral("p2"), push);

    ASSERT_TRUE(waitForEvents([&] { return !launcher.signalsNamed(QStringLiteral("CreateNotification")).isEmpty(); }));
    // The first argument is the name of the executable, not the application id.
    EXPECT_EQ(launcher.signalsNamed(QStringLiteral("CreateNotification")).first().arguments(),
              (QVariantList{ownName(), QStringLiteral("Title"), QStringLiteral("Message"), QStringLiteral("open")}));
    ASSERT_TRUE(waitForEvents([&] { return server.count(DeviceFrame::Kind::Confirmation) == 1; }));
    EXPECT_TRUE(qdbus_cast<PushList>(
                    application.call(QStringLiteral("GetPushNotifications"), {QStringLiteral("org.example.app")})
                        .arguments()
                        .value(0))
                    .isEmpty());
}

// The application never reports a window, so it counts as not running, and no launcher is
// registered. The push must then lead to a start of the task called after the executable with
// ".task_push" added.
TEST_F(ServiceLoopback, NotRunningApplicationWithAPushTaskHasTheTaskStarted)
{
    startDaemon("{\"availableTasks\": [\"" + ownName().toStdString() + ".task_push\"]}");
    ASSERT_TRUE(connected());
    PushTest::DaemonPeer application(systemBus().address());
    const QString registrationId = registrate(application, QStringLiteral("org.example.app"));

    server.sendPush(QStringLiteral("org.example.app"), registrationId, QStringLiteral("p1"), QStringLiteral("payload"));

    // Looks at the latest record because other calls to the runtime manager may have been recorded
    // before the start.
    ASSERT_TRUE(waitForEvents([&] {
        const auto records = runtimeManager->records();
        return !records.empty() && records.back().at("member") == "Start";
    }));
    // The arguments are the task name, an empty map and the options: a maximum running time of 60
    // and two permissions.
    EXPECT_EQ(runtimeManager->records().back().at("args"),
              boost::json::parse("[\"" + ownName().toStdString() +
                                 ".task_push\", {}, {\"MaximumRunningTime\": 60, "
                                 "\"Permissions\": [\"PushNotifications\", \"BaseTask\"]}]"));
}

TEST_F(ServiceLoopback, UserSwitchReconnectsActivatingTheNewUsersRegistrations)
{
    // One row for each of two users, inserted over the default database connection before the
    // daemon starts, so that loading finds them. The values follow the column order: owner, id,
    // executable, name, registration id, autolaunch, api version.
    for (const auto &[owner, id] : {std::pair{100000, "a"}, {100001, "b"}}) {
        QSqlQuery insert;
        insert.prepare(QStringLiteral("INSERT INTO applications VALUES (?, ?, '/usr/bin/x', 'x', ?, 1, 2);"));
        insert.addBindValue(owner);
        insert.addBindValue(QString::fromLatin1(id));
        insert.addBindValue(QStringLiteral("reg-") + QString::fromLatin1(id));
        ASSERT_TRUE(insert.exec());
    }
    startDaemon();
    ASSERT_TRUE(connected());
    ASSERT_TRUE(waitForEvents([&] { return server.count(DeviceFrame::Kind::Activation) == 1; }));
    EXPECT_EQ(server.frames(DeviceFrame::Kind::Activation).first().registrationIds,
              QStringList{QStringLiteral("reg-a")});

    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.kestraneos.usermanager"), QStringLiteral("/"),
                                               QStringLiteral("ru.zyl.Talvor.StandIn.UserManagerControl"),
                                               QStringLiteral("changeCurrentUser"));
    // The suffix matters: QtDBus would send a plain int with signature "i", while an unsigned
    // value goes out as "u".
    call << 100001u;
    PrivateBusConnection control(systemBus().address());
    ASSERT_EQ(control.connection().call(call).type(), QDBusMessage::ReplyMessage);

    ASSERT_TRUE(waitForEvents([&] { return server.count(DeviceFrame::Kind::Activation) == 2; }));
    const auto activation = server.frames(DeviceFrame::Kind::Activation).last();
    EXPECT_EQ(activation.registrationIds, QStringList{QStringLiteral("reg-b")});
    // A higher connection number shows that the new user's registrations went out on a fresh
    // connection, not on the one opened for the first user. The exact number is left open.
    EXPECT_GT(activation.connection, 1);
}

// The sandbox's proxy is this test program here, so that its connection is asked.
TEST_F(ServiceLoopback, CallerThatNeverAnswersIdentifyHoldsUpNoOneAndIsThenIdentifiedByItsProcess)
{
    Caller::BusOptions callers;
    // With its own executable set as the proxy, the test's connections look like sandboxed
    // callers, and the service asks them to identify themselves.
    callers.sandboxProxy = std::filesystem::read_symlink("/proc/self/exe").string();
    startDaemon("{}", callers);
    PushTest::DaemonPeer hung(systemBus().address());
    SilentSandbox sandbox;
    // The object sits on the hung peer's connection alone, so the question put to that peer is the
    // one left open.
    ASSERT_TRUE(hung.connection().registerObject(QStringLiteral("/"), &sandbox, QDBusConnection::ExportAllSlots));
    PushTest::DaemonPeer other(systemBus().address());
    auto registrate = QDBusMessage::createMethodCall(DaemonName, DaemonPath, DaemonName, QStringLiteral("Registrate"));
    registrate << QStringLiteral("org.example.app");

    QElapsedTimer elapsed;
    elapsed.start();
    // Sent without waiting, since the reply cannot come before the service gives up on Identify.
    QDBusPendingCall pending = hung.connection().asyncCall(registrate);
    // Once the question has arrived, the service is known to be waiting. The other peer's call
    // must then be answered while the first is still pending.
    ASSERT_TRUE(waitForEvents([&] { return sandbox.calls == 1; }));
    EXPECT_EQ(other.call(QStringLiteral("CheckPushSystemReadiness")).type(), QDBusMessage::ReplyMessage);
    EXPECT_FALSE(pending.isFinished());

    ASSERT_TRUE(waitForEvents([&] { return pending.isFinished(); }, 5s));
    // The bus library's time-out runs on a coarse Qt timer, which may fire up to 5 % early.
    EXPECT_GE(elapsed.elapsed(), Caller::Sandbox::Timeout.count() * 9 / 10);
    EXPECT_EQ(pending.reply().type(), QDBusMessage::ReplyMessage) << pending.reply().errorMessage().toStdString();
    const auto row = TestSupport::Process::run(
        {"sqlite3", (root.path() / "applications.db").string(), "SELECT ownerId, applicationName FROM applications;"});
    // After the time-out the caller is known by its process: the user id and the executable name
    // are those of this test program.
    EXPECT_EQ(row.out, std::to_string(::getuid()) + "|" + ownName().toStdString() + "\n");
}

#include "ServiceLoopbackTest.moc"
