/*
 * Runs the real network client against a push server on the loopback interface and checks what the
 * server receives and what the client signals. The fixture prepares a private system bus, a device
 * id service, certificates and the listening server; start() then writes a configuration with the
 * server's port and builds the client from its parts. Tests let the event loop run until a state,
 * frame or signal appears, because the exchange is asynchronous. States that pass too quickly to
 * be observed are read from the captured log.
 */
#include "network/Auth.h"
#include "network/CrlManager.h"
#include "network/Monitor.h"
#include "network/NetworkClient.h"
#include "network/NetworkEngine.h"
#include "network/RegistrationRequest.h"
#include "network/RequestBuilder.h"
#include "network/Validator.h"
#include "service/Configuration.h"
#include "service/PowerManager.h"
#include "support/PrivateBusTest.h"
#include "support/ScopedEnv.h"
#include "support/StandIn.h"
#include "support/TempDir.h"
#include "tests/PushTestPki.h"
#include "tests/PushTestServer.h"
#include "tests/PushTestSupport.h"

#include <keepalive/BackgroundActivity.h>

#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTimer>
#include <QtCrypto>

#include <gmock/gmock.h>

using namespace std::chrono_literals;
using PushTest::DeviceFrame;
using PushTest::LogCapture;
using PushTest::PushTestPki;
using PushTest::PushTestServer;
using PushTest::waitForEvents;
using Kind = DeviceFrame::Kind;

namespace {

// The numbers the client passes to scheduleWakeup(). A long wake-up follows a pong, so the tests
// use it as a sign that one was handled.
enum WakeupFrequency { ShortWakeup = 0, LongWakeup = 1 };
// Named values for what NetworkClient::state() returns and for the numbers in its log lines. The
// enum is unscoped so that they compare directly with int, and they must match the client's own
// numbering.
enum StateId {
    StateOffline = 0,
    StateAuthorizing = 2,
    StateAuthorizationFailed = 3,
    StateConnecting = 4,
    StateValidating = 5,
    StateActivating = 6,
    StateConnectionFailed = 7,
    StateReconfiguring = 8,
    StateConnected = 9
};

// Reports the network as online from the start, so the client leaves the offline state without any
// connection manager on the bus.
class OnlineMonitor : public Monitor {
public:
    OnlineMonitor()
        : Monitor(nullptr, nullptr, nullptr)
    {
    }
    bool isOnline() const override { return true; }
};

/// The real power manager, recording the wake-ups it is asked for.
class RecordingPowerManager : public System::PowerManager {
public:
    // Records the request and then passes it on, so the real wake-up still takes place and
    // healthchecks go on as usual.
    void scheduleWakeup(int frequency) override
    {
        wakeups.append(frequency);
        PowerManager::scheduleWakeup(frequency);
    }
    QList<int> wakeups;
};

/// A sign-on session that answers every exchange with a new token, or never when `silent`.
class TokenSession : public SignOnSession {
public:
    // The counter is held by reference and shared by all sessions, so numbering continues from one
    // session to the next. It must outlive them.
    TokenSession(bool silent, int &issued)
        : m_silent(silent)
        , m_issued(issued)
    {
    }
    void process(const QVariantMap &, const QString &) override
    {
        // No signal at all is sent, neither a response nor an error, which leaves the client in
        // authorizing until its healthchecks move it on.
        if (m_silent)
            return;
        const QString token = QStringLiteral("token-%1").arg(++m_issued);
        // The answer comes from the event loop after process() has returned, as it would from a
        // real service. With the session as context, a session deleted in the meantime sends
        // nothing.
        QTimer::singleShot(0, this, [this, token] { emit response({{QStringLiteral("AccessToken"), token}}); });
    }

private:
    bool m_silent;
    int &m_issued;
};

// Supplies the sessions above in place of the sign-on service and passes on the fixture's counter.
class TokenIdentity : public SignOnIdentity {
public:
    TokenIdentity(bool silent, int &issued)
        : m_silent(silent)
        , m_issued(issued)
    {
    }
    // The same number as credentialsId in the configuration that start() writes.
    quint32 id() const override { return 7; }
    SignOnSession *createSession(const QString &) override { return new TokenSession(m_silent, m_issued); }
    void destroySession(SignOnSession *session) override
    {
        // Disconnecting first keeps an answer that is still under way from reaching anyone.
        // Deletion is deferred because this may be called from a handler of the session's own
        // signal.
        session->disconnect();
        session->deleteLater();
    }

private:
    bool m_silent;
    int &m_issued;
};

// Tests fill this with designated initializers, which must follow the order of declaration, so
// moving a field can break the calls to start().
struct ClientOptions {
    // Version 2 works without tokens; tests that need token exchange set 3.
    uint protocol = 2;
    bool crl = false;
    int pushesCacheCapacity = 10;
    /// Whether the sign-on session answers token exchanges (with the token feature only).
    bool signOnAnswers = true;
    std::chrono::milliseconds crlTimeout = 5s;
    std::chrono::milliseconds registrationAnswerTimeout = RegistrationRequest::DefaultAnswerTimeout;
    int connectionCheckTimeout = NetworkClient::DefaultConnectionCheckTimeout;
    int reconfigurationDelay = NetworkClient::DefaultReconfigurationDelay;
    /// Follow the connection manager on the private system bus instead of being online throughout.
    bool followConnectionManager = false;
};

/// The real network client, engine, validator, CRL manager, power manager and codec against the
/// loopback push server; only the connection manager and the sign-on service are stood in for.
class LoopbackClient : public TestSupport::PrivateBusTest {
protected:
    void SetUp() override
    {
        PrivateBusTest::SetUp();
        bus = std::make_unique<PushTest::PrivateBusConnection>(systemBus().address());
        // The id in this JSON is the one the server later finds in the connect frame.
        deviceIdService = std::make_unique<TestSupport::StandIn>("deviceid-standin", systemBus().address(),
                                                                 "org.instance_unique_device_id",
                                                                 R"({"deviceId": "loopback-device"})");
        // QCA must stay initialized for as long as it is used. The static pointer creates one
        // initializer for the whole process, and it is deliberately not deleted between tests.
        static auto *qca = new QCA::Initializer;
        Q_UNUSED(qca);
        ASSERT_TRUE(QCA::isSupported("cert", Validator::defaultProvider())) << "the QCA OpenSSL provider is missing";
        pki.trustRootInTls();
        ASSERT_TRUE(server.listenLocal());
    }

    void TearDown() override
    {
        // The client is missing if SetUp() failed or the test did not call start().
        if (client)
            client->stop();
        // The client goes before the device id service and the bus connection, because its
        // configuration was built on that connection.
        client.reset();
        deviceIdService.reset();
        bus.reset();
        PrivateBusTest::TearDown();
    }

    void start(const ClientOptions &options = {}, const QSet<QString> &registrations = {})
    {
        // Written here and not in SetUp(), because it depends on the options as well as on the
        // port, which is known only once the server listens.
        root.write("var/pushwell-daemon/pushwell-daemon.conf",
                   "[Remote]\nip=127.0.0.1\nport=" + std::to_string(server.serverPort()) +
                       "\nhostNameValidation=relaxed\nconnectionValidation=true\nocspValidation=false" +
                       "\ncrlValidation=" + (options.crl ? "true" : "false") +
                       "\nprotocol=" + std::to_string(options.protocol) +
                       "\npushesCacheCapacity=" + std::to_string(options.pushesCacheCapacity) +
                       "\n[Auth]\ncredentialsId=7\nhost=127.0.0.1\ntokenEndpoint=/token\n");
        auto configuration = QSharedPointer<System::Configuration>::create(
            QString::fromStdString((root / "etc").string()), QString::fromStdString((root / "var").string()),
            bus->connection());
        const QString provider = Validator::defaultProvider();
        auto *validator = new Validator(
            pki.trustedRoots(provider),
            new CrlManager(QString::fromStdString((root / "state").string()), provider, options.crlTimeout), provider);
        auto engine = QSharedPointer<NetworkEngine>::create(validator);
        // Makes the engine the parent of the validator, so the validator is deleted together with
        // it.
        validator->setParent(engine.data());
        const bool silent = !options.signOnAnswers;
        // The factory is called with a credentials id, which it ignores, since there is just one
        // identity. It captures the fixture for the token counter.
        auto auth = QSharedPointer<Auth>::create(
            [this, silent](quint32) { return std::make_unique<TokenIdentity>(silent, tokensIssued); }, nullptr);
        // Kept in the fixture as well as in the client, so that tests can read the recorded
        // wake-ups.
        powerManager = QSharedPointer<RecordingPowerManager>::create();
        client = std::make_unique<NetworkClient>(
            engine,
            options.followConnectionManager ? QSharedPointer<Monitor>::create()
                                            : QSharedPointer<Monitor>(QSharedPointer<OnlineMonitor>::create()),
            auth, configuration, powerManager,
            QSharedPointer<RequestBuilder>::create(QSharedPointer<Protocol>::create(), configuration,
                                                   options.registrationAnswerTimeout),
            options.reconfigurationDelay, options.connectionCheckTimeout);
        // On failure this returns from the helper alone and the test goes on, so tests follow up
        // with an assertion on the state they need.
        ASSERT_TRUE(client->start(registrations));
    }

    bool reachState(int state, std::chrono::milliseconds timeout = 10s)
    {
        // Looks at the current state between events, so a state that is entered and left in
        // between can be missed; enteredStates() finds those too.
        return waitForEvents([&] { return client->state() == state; }, timeout);
    }

    bool reachConnected() { return reachState(StateConnected); }

    /// Connected again on a new connection after the current one was lost.
    bool reconnected(int connectionsBefore)
    {
        // Both conditions are needed: right after a loss the client may still report connected for
        // the old connection, and the new connection is counted before the client is connected on
        // it.
        return waitForEvents([&] { return server.connections() > connectionsBefore && client->state() == StateConnected; });
    }

    int longWakeups() const { return int(powerManager->wakeups.count(LongWakeup)); }

    // One instance is shared by all tests of the process, unlike the server and the directory,
    // which are new for each test.
    PushTestPki &pki = PushTestPki::instance();
    std::unique_ptr<PushTest::PrivateBusConnection> bus;
    std::unique_ptr<TestSupport::StandIn> deviceIdService;
    PushTestServer server;
    TestSupport::TempDir root{"push-loopback"};
    // Sessions refer to this counter, so the first token of each test is "token-1".
    int tokensIssued = 0;
    QSharedPointer<RecordingPowerManager> powerManager;
    std::unique_ptr<NetworkClient> client;
};

QList<Kind> kinds(const QList<DeviceFrame> &frames)
{
    QList<Kind> result;
    for (const DeviceFrame &frame : frames)
        result.append(frame.kind);
    return result;
}

/// The states the client entered while the capture lived, in order.
QList<int> enteredStates(const LogCapture &log)
{
    QList<int> states;
    const QString marker = QStringLiteral("push.network: Entering state ");
    // "push.network: Entering state 4" yields 4. Matching from the start of the line leaves out
    // messages that merely mention a state.
    for (const QString &line : log.lines())
        if (line.startsWith(marker))
            states.append(line.mid(marker.size()).toInt());
    return states;
}

} // namespace

TEST_F(LoopbackClient, WalksToConnectedAtVersionTwoAndActivatesItsRegistrations)
{
    // The capture has to begin before start(), or the entry into the offline state would be
    // missed.
    LogCapture log;
    start({}, {QStringLiteral("r1"), QStringLiteral("r2")});
    QSignalSpy readiness(client.get(), &NetworkClient::readinessChanged);
    ASSERT_TRUE(reachConnected());

    // Connecting appears twice: first until the connection stands, then again after validation
    // while the answer to the connect frame is awaited.
    EXPECT_EQ(enteredStates(log),
              (QList<int>{StateOffline, StateAuthorizing, StateConnecting, StateValidating, StateConnecting, StateActivating, StateConnected}));
    EXPECT_EQ(kinds(server.frames()), (QList<Kind>{Kind::Connect, Kind::Activation}));
    const DeviceFrame connect = server.frames().at(0);
    EXPECT_EQ(connect.supportedVersions, (QList<uint>{2, 3}));
    EXPECT_EQ(connect.deviceId, QStringLiteral("loopback-device"));
    EXPECT_FALSE(connect.hasMeta);
    QStringList activated = server.frames().at(1).registrationIds;
    // The ids come from a QSet, whose order is unspecified, so they are sorted before the
    // comparison.
    activated.sort();
    EXPECT_EQ(activated, (QStringList{QStringLiteral("r1"), QStringLiteral("r2")}));
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(readiness.count(), 1);
    // At version 2 the client connects without asking the sign-on service for a token.
    EXPECT_EQ(tokensIssued, 0);
}

TEST_F(LoopbackClient, AtVersionThreeTheConnectFrameCarriesTheExchangedTokenInItsMeta)
{
    start({.protocol = 3});
    ASSERT_TRUE(reachConnected());
    const DeviceFrame connect = server.frames(Kind::Connect).at(0);
    EXPECT_TRUE(connect.hasMeta);
    EXPECT_EQ(connect.accessToken, QStringLiteral("token-1"));
    // Field 6 with length-delimited wire type, right after the connect request's field.
    const int connectField = 1 + 1 + quint8(connect.bytes.at(2));
    // The tag is the field number shifted left by three bits plus the wire type: 6 * 8 + 2 = 50,
    // or 0x32. The cast avoids a negative value where char is signed.
    EXPECT_EQ(quint8(connect.bytes.at(1 + connectField)), 0x32);
}

TEST_F(LoopbackClient, PongsKeepTheConnectionAndAMissingPongMakesANewOne)
{
    start({.connectionCheckTimeout = 300});
    ASSERT_TRUE(reachConnected());

    // Waiting for the long wake-up in each round makes sure that one pong has been handled before
    // the next ping goes out.
    for (int round = 1; round <= 2; ++round) {
        client->healthcheck();
        ASSERT_TRUE(waitForEvents([&] { return longWakeups() == round; }));
    }
    EXPECT_EQ(server.count(Kind::Ping), 2);
    EXPECT_EQ(client->state(), StateConnected);

    // The third ping stays unanswered, so the check times out after 300 ms and the client
    // reconnects.
    server.setAnswerPings(false);
    QSignalSpy readiness(client.get(), &NetworkClient::readinessChanged);
    client->healthcheck();
    ASSERT_TRUE(reconnected(1));
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(server.count(Kind::Ping), 3);
    // The spy was attached while the client was connected, so it sees the loss as false and the
    // new connection as true.
    ASSERT_EQ(readiness.count(), 2);
    EXPECT_FALSE(readiness.at(0).at(0).toBool());
    EXPECT_TRUE(readiness.at(1).at(0).toBool());
}

TEST_F(LoopbackClient, ThreeAccessDeniedAnswersWithTheTokenFeatureEndInAuthorizationFailedWithOneError)
{
    server.setConnectAnswer(Protocol::DeviceStatus::ACCESS_DENIED);
    start({.protocol = 3});
    QSignalSpy clientErrors(client.get(), &NetworkClient::authorizationError);
    ASSERT_TRUE(reachState(StateAuthorizationFailed));
    EXPECT_EQ(clientErrors.count(), 1);
    const QList<DeviceFrame> connects = server.frames(Kind::Connect);
    ASSERT_EQ(connects.size(), 3);
    // Each denial is answered by a new exchange whose token the next connect carries.
    EXPECT_EQ(connects.at(2).accessToken, QStringLiteral("token-3"));
    // One exchange comes before the first connect and one after each of the first two denials. The
    // third denial ends the attempts and requests no further token.
    EXPECT_EQ(tokensIssued, 3);
}

TEST_F(LoopbackClient, ConnectStatusItDoesNotKnowIsLoggedAndFailsTheConnection)
{
    // The status travels through the real encoding and decoding here, so this also shows that an
    // unknown value reaches the client.
    server.setConnectAnswer(Protocol::DeviceStatus(9));
    LogCapture log;
    start();
    ASSERT_TRUE(reachState(StateConnectionFailed));
    EXPECT_TRUE(log.contains(QStringLiteral("warning: push.network: Unknown status, trying to recover")));
}

TEST_F(LoopbackClient, RepeatedPushesAreDroppedWhileTheirIdIsAmongTheLastOnes)
{
    start({.pushesCacheCapacity = 3});
    ASSERT_TRUE(reachConnected());
    QSignalSpy pushes(client.get(), &NetworkClient::push);
    const auto delivered = [&] {
        // Argument 2 of the push signal is the push id.
        QStringList ids;
        for (const QList<QVariant> &push : pushes)
            ids.append(push.at(2).toString());
        return ids;
    };
    for (const char *id : {"a", "b", "c", "d"})
        server.sendPush(QStringLiteral("app"), QStringLiteral("r1"), QString::fromLatin1(id), QStringLiteral("x"));
    ASSERT_TRUE(waitForEvents([&] { return pushes.count() == 4; }));
    EXPECT_EQ(delivered(), (QStringList{"a", "b", "c", "d"}));

    // A dropped repeat is recorded again, so the last three ids stay b, c and d until a comes.
    const struct {
        const char *id;
        bool delivered;
    } repeats[] = {{"b", false}, {"c", false}, {"d", false}, {"a", true}};
    // The order matters: with a sent first, the ring would hold c, d and a, and the repeated b
    // would then be delivered.
    for (const auto &repeat : repeats)
        server.sendPush(QStringLiteral("app"), QStringLiteral("r1"), QString::fromLatin1(repeat.id));
    // A marker push after the repeats tells when they have all been handled.
    server.sendPush(QStringLiteral("app"), QStringLiteral("r1"), QStringLiteral("end"));
    ASSERT_TRUE(waitForEvents([&] { return delivered().contains(QStringLiteral("end")); }));
    // Skips the four first deliveries, so that only what came after the repeats is examined.
    const QStringList afterRepeats = delivered().mid(4);
    for (const auto &repeat : repeats) {
        SCOPED_TRACE(repeat.id);
        EXPECT_EQ(afterRepeats.contains(QString::fromLatin1(repeat.id)), repeat.delivered);
    }
}

TEST_F(LoopbackClient, RegistrationAnswerCompletesItsRequestAndConfirmationsReachTheServer)
{
    // The short answer time lets the repeat of an unanswered registration happen soon.
    start({.registrationAnswerTimeout = 200ms});
    ASSERT_TRUE(reachConnected());
    QSignalSpy results(client.get(), &NetworkClient::registrationResult);
    client->registrate(QStringLiteral("answered"), QString());
    ASSERT_TRUE(waitForEvents([&] { return results.count() == 1; }));
    EXPECT_EQ(results.at(0).at(0).toString(), QStringLiteral("answered"));
    EXPECT_EQ(results.at(0).at(1).toString(), QStringLiteral("answered-registration-1"));
    EXPECT_EQ(results.at(0).at(2).value<Protocol::RegistrationStatus>(), Protocol::RegistrationStatus::SUCCESS);

    // An unanswered registration is sent again after the answer time; the answered one never is.
    server.setAnswerRegistrations(false);
    client->registrate(QStringLiteral("unanswered"), QStringLiteral("old-id"));
    const auto sentFor = [&](const QString &application) {
        int count = 0;
        // The comparison counts as 1 or 0, so the sum is the number of registration frames for
        // this application.
        for (const DeviceFrame &frame : server.frames(Kind::Registration))
            count += frame.applicationId == application;
        return count;
    };
    ASSERT_TRUE(waitForEvents([&] { return sentFor(QStringLiteral("unanswered")) == 2; }));
    EXPECT_EQ(sentFor(QStringLiteral("answered")), 1);

    client->confirmPush(QStringLiteral("p1"), true);
    client->confirmPush(QStringLiteral("p2"), false);
    // Both arrive on one connection, which keeps their order, so they can be checked by position.
    ASSERT_TRUE(waitForEvents([&] { return server.count(Kind::Confirmation) == 2; }));
    const QList<DeviceFrame> confirmations = server.frames(Kind::Confirmation);
    EXPECT_EQ(confirmations.at(0).pushId, QStringLiteral("p1"));
    EXPECT_TRUE(confirmations.at(0).forwarded);
    EXPECT_EQ(confirmations.at(1).pushId, QStringLiteral("p2"));
    EXPECT_FALSE(confirmations.at(1).forwarded);
}

TEST_F(LoopbackClient, UndecodableFrameIsSkippedAndThePongBehindItStillCounts)
{
    start();
    ASSERT_TRUE(reachConnected());
    LogCapture log;
    // Three body bytes that open a field tag and never end it.
    server.sendRaw(QByteArray::fromHex("03ffffff") + server.encoder().createPongMessage());
    // The test makes no healthcheck of its own; the long wake-up shows that the pong after the
    // broken frame was read. The prefix of 3 tells the client where that pong begins.
    ASSERT_TRUE(waitForEvents([&] { return longWakeups() == 1; }));
    EXPECT_EQ(client->state(), StateConnected);
    EXPECT_EQ(server.connections(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("does not decode")));
}

TEST_F(LoopbackClient, HalfAFrameLeftAtADisconnectDoesNotSpoilTheNextConnection)
{
    start();
    ASSERT_TRUE(reachConnected());
    QSignalSpy pushes(client.get(), &NetworkClient::push);
    const QByteArray push = server.encoder().createPushMessage(QStringLiteral("app"), QStringLiteral("r1"),
                                                               QStringLiteral("cut"), QStringLiteral("data"));
    server.sendRaw(push.left(push.size() / 2));
    // The half frame must have left the server's write buffer before the connection is dropped;
    // otherwise the client might not receive it and the test would prove nothing.
    ASSERT_TRUE(
        waitForEvents([&] { return server.clients().size() == 1 && server.clients().at(0)->bytesToWrite() == 0; }));
    server.dropClients();
    ASSERT_TRUE(reconnected(1));

    // If the cut frame were still buffered, this push would be taken for its missing half and
    // would not be delivered as "whole".
    server.sendPush(QStringLiteral("app"), QStringLiteral("r1"), QStringLiteral("whole"));
    ASSERT_TRUE(waitForEvents([&] { return pushes.count() == 1; }));
    EXPECT_EQ(pushes.at(0).at(2).toString(), QStringLiteral("whole"));
}

TEST_F(LoopbackClient, LengthPrefixOfTwoMebibytesMakesANewConnection)
{
    start();
    ASSERT_TRUE(reachConnected());
    LogCapture log;
    // The first four bytes are a length with seven bits per byte, lowest first: three zero groups,
    // then a 1 shifted by 21, which is 2097152. One byte of the body follows, so the client must
    // refuse on the length alone, without waiting for the rest.
    server.sendRaw(QByteArray::fromHex("8080800120"));
    ASSERT_TRUE(reconnected(1));
    EXPECT_TRUE(log.contains(QStringLiteral("Server frame of 2097152 bytes refused")));
}

TEST_F(LoopbackClient, CrlServerThatNeverAnswersFailsTheConnectionAtTheSecondWakeupInValidating)
{
    // Wake-ups every 150 ms, far within the CRL transfer's time-out.
    TestSupport::ScopedEnv fastWakeups(BackgroundActivity::TimeFactorVariable, "0.001");
    // Frees the port, so that a server which accepts connections but does not answer can take it
    // over.
    pki.stopCrlServer();
    PushTest::SilentServer crlServer;
    ASSERT_TRUE(crlServer.listen(QHostAddress::LocalHost, pki.crlPort()));
    LogCapture log;
    // The transfer may take 60 s but reachState() waits only 10, so a failure seen in time comes
    // from the wake-ups and not from the transfer.
    start({.crl = true, .crlTimeout = 60s});
    ASSERT_TRUE(reachState(StateConnectionFailed));
    // Shows that the client did ask for the list and was held up there, not somewhere earlier.
    EXPECT_GE(crlServer.accepted(), 1);
    const QStringList lines = log.lines();
    const int failed = int(lines.indexOf(QStringLiteral("push.network: Entering state 7")));
    // Only the lines before the entry into state 7 count, as healthchecks go on afterwards.
    const QStringList checksInValidating = lines.mid(0, failed).filter(QStringLiteral("current state is 5"));
    EXPECT_EQ(checksInValidating.size(), 2);
    EXPECT_EQ(server.count(Kind::Connect), 0);
    // The silent server and the shortened wake-ups end with this function, before TearDown() runs,
    // so the client is stopped while both still exist.
    client->stop();
}

TEST_F(LoopbackClient, AuthorizingWithoutAnAnswerConnectsAndSchedulesAWakeupAtItsThirdHealthcheck)
{
    LogCapture log;
    start({.protocol = 3, .signOnAnswers = false});
    QSignalSpy errors(client.get(), &NetworkClient::authorizationError);
    ASSERT_EQ(client->state(), StateAuthorizing);
    // Starting has scheduled wake-ups already; remembering their number limits the comparison
    // below to those of the three healthchecks.
    const int wakeupsBefore = int(powerManager->wakeups.size());
    client->healthcheck();
    client->healthcheck();
    EXPECT_EQ(client->state(), StateAuthorizing);
    // Each of the first two healthchecks reports the missing answer; the third connects instead.
    EXPECT_EQ(errors.count(), 2);
    client->healthcheck();
    EXPECT_EQ(enteredStates(log).mid(0, 3), (QList<int>{StateOffline, StateAuthorizing, StateConnecting}));
    EXPECT_EQ(powerManager->wakeups.mid(wakeupsBefore), (QList<int>{ShortWakeup, ShortWakeup, ShortWakeup}));
    // The connection is made without a token, as far as the server lets it.
    ASSERT_TRUE(reachConnected());
    EXPECT_EQ(server.frames(Kind::Connect).at(0).accessToken, QString());
}

TEST_F(LoopbackClient, FollowsTheConnectionManagerOfflineOnlineAndAVpnComingUp)
{
    TestSupport::StandIn connman("connman-standin", systemBus().address(), "net.connman",
                                 R"({"state": "online", "vpns": ["office"]})");
    QDBusInterface control(QStringLiteral("net.connman"), QStringLiteral("/"),
                           QStringLiteral("ru.zyl.Talvor.StandIn.ConnmanControl"), bus->connection());
    LogCapture log;
    start({.reconfigurationDelay = 50, .followConnectionManager = true});
    ASSERT_TRUE(reachConnected());

    // "ready" is not "online" for the client, so it goes offline although the connection manager
    // still runs.
    control.call(QStringLiteral("SetState"), QStringLiteral("ready"));
    ASSERT_TRUE(reachState(StateOffline));
    control.call(QStringLiteral("SetState"), QStringLiteral("online"));
    ASSERT_TRUE(reconnected(1));

    // A VPN coming up changes the route to the server: the connection is made anew after the delay.
    ASSERT_TRUE(waitForEvents([&] { return log.contains(QStringLiteral("Monitoring VPN \"office\"")); }));
    control.call(QStringLiteral("SetVpnConnected"),
                 QVariant::fromValue(QDBusObjectPath(QStringLiteral("/net/connman/vpn/connection/vpn0"))), true);
    ASSERT_TRUE(reconnected(2));
    // Reconfiguring lasts only 50 ms here, so it is looked up in the log instead of being waited
    // for.
    EXPECT_TRUE(enteredStates(log).contains(StateReconfiguring));
    EXPECT_EQ(server.connections(), 3);
}
