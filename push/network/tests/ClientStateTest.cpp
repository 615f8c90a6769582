/*
 * Feeds a NetworkClient one named event at a time and checks which calls it makes, in what order,
 * and which state it ends in. The fake engine, protocol, auth and power manager, together with
 * lambdas on the client's signals, append to one log, so calls to different parts compare as a
 * single sequence. A path of events first brings a fresh client to a starting state, the log is
 * emptied, and the event under test follows. The table of transitions covers single steps; the
 * tests after it cover longer stories such as repeated requests, duplicate pushes and stopping.
 */
#include "network/ClientState.h"
#include "network/Auth.h"
#include "network/Monitor.h"
#include "network/NetworkClient.h"
#include "network/NetworkEngine.h"
#include "network/Request.h"
#include "network/RequestBuilder.h"
#include "network/Validator.h"
#include "service/Configuration.h"
#include "service/PowerManager.h"
#include "tests/PushTestSupport.h"

#include <gmock/gmock.h>

#include <QSignalSpy>
#include <functional>
#include <map>

using namespace std::chrono_literals;
using PushTest::LogCapture;
using PushTest::waitForEvents;
using testing::_;
using testing::NiceMock;

namespace {

/// Every call the parts receive and every signal the client emits, in order.
using CallLog = std::vector<std::string>;

// Puts the argument into the log entry, so a wrong value fails the comparison just as a wrong call
// does: the name "auth.setMode" with the value "3" gives "auth.setMode:3".
std::string arg(const std::string &name, const QString &value)
{
    return name + ":" + value.toStdString();
}

// An engine that opens no connection. Tests supply its outcomes themselves by delivering events
// such as "connected" or "failed".
class FakeEngine : public NetworkEngine {
public:
    // The cast gives the null its pointer type, so that the base constructor taking a Validator is
    // chosen. The lambdas below hold a reference to the log, which therefore has to outlive this
    // object.
    explicit FakeEngine(CallLog &log)
        : NetworkEngine(static_cast<Validator *>(nullptr))
    {
        // ON_CALL sets a default action and expects nothing by itself. A call that fails to happen
        // is noticed only when a test compares the log.
        ON_CALL(*this, connectToServer).WillByDefault([&log] { log.push_back("engine.connectToServer"); });
        ON_CALL(*this, validate).WillByDefault([&log] { log.push_back("engine.validate"); });
        ON_CALL(*this, destroyConnection).WillByDefault([&log] { log.push_back("engine.destroyConnection"); });
        // The frame is kept as bytes for counting and as text for the log. Latin-1 maps each byte
        // to one character, so no frame is rejected, and the fake protocol's messages stay
        // readable.
        ON_CALL(*this, send).WillByDefault([this, &log](const QByteArray &data) {
            sent.append(data);
            log.push_back(arg("engine.send", QString::fromLatin1(data)));
            return true;
        });
    }
    // With override, a mock whose signature drifts away from the base method stops compiling
    // instead of leaving the real method in use.
    MOCK_METHOD(void, connectToServer, (), (override));
    MOCK_METHOD(void, validate, (), (override));
    MOCK_METHOD(void, destroyConnection, (), (override));
    MOCK_METHOD(bool, send, (const QByteArray &), (override));

    // FakedClient::drive() empties the log but not this list, so a test that counts frames from a
    // certain point on clears it itself.
    QList<QByteArray> sent;
};

// A protocol reduced to a version number and messages in plain text, which keeps the expected logs
// readable.
class FakeProtocol : public Protocol {
public:
    explicit FakeProtocol(CallLog &log)
    {
        // The answer depends on the version alone, whichever feature is asked about: yes at 3, no
        // at 2. This decides whether the client asks for authorization or goes without tokens.
        ON_CALL(*this, isFeatureSupported).WillByDefault([this](Feature) { return version == 3; });
        // A refused version leaves the current one in place. For 9 the call is logged and returns
        // false, and the client is then expected to select the lowest version, which makes it 2.
        ON_CALL(*this, setVersion).WillByDefault([this, &log](uint v) {
            log.push_back(arg("protocol.setVersion", QString::number(v)));
            if (v != 2 && v != 3)
                return false;
            version = v;
            return true;
        });
        // The choices map to 3 and 2, the same two versions that setVersion accepts, so a
        // selection cannot lead to a version the fake would refuse.
        ON_CALL(*this, selectVersion).WillByDefault([this, &log](VersionChoice choice) {
            const bool highest = choice == VersionChoice::Highest;
            log.push_back(highest ? "protocol.selectVersion:Highest" : "protocol.selectVersion:Lowest");
            version = highest ? 3 : 2;
            return true;
        });
        ON_CALL(*this, reset).WillByDefault([&log] { log.push_back("protocol.reset"); });
        ON_CALL(*this, clearBuffer).WillByDefault([&log] { log.push_back("protocol.clearBuffer"); });
        // With an empty device id and the fake's token this gives "connect(,token)", the frame
        // expected once validation has succeeded.
        ON_CALL(*this, createConnectionMessage).WillByDefault([](const QString &deviceId, const QString &token) {
            return QStringLiteral("connect(%1,%2)").arg(deviceId, token).toLatin1();
        });
        // Only the number of ids goes into the text: the iteration order of a QSet is unspecified,
        // so listing them could make equal sets look different.
        ON_CALL(*this, createActivationMessage).WillByDefault([](const QSet<QString> &ids) {
            return QStringLiteral("activate(%1)").arg(ids.size()).toLatin1();
        });
        ON_CALL(*this, createPingMessage).WillByDefault([] { return QByteArray("ping"); });
    }
    MOCK_METHOD(bool, isFeatureSupported, (Feature), (const, override));
    MOCK_METHOD(bool, setVersion, (uint), (override));
    MOCK_METHOD(bool, selectVersion, (VersionChoice), (override));
    MOCK_METHOD(void, reset, (), (override));
    MOCK_METHOD(void, clearBuffer, (), (override));
    MOCK_METHOD(QByteArray, createConnectionMessage, (const QString &, const QString &), (const, override));
    MOCK_METHOD(QByteArray, createActivationMessage, (const QSet<QString> &), (const, override));
    MOCK_METHOD(QByteArray, createPingMessage, (), (const, override));

    // The lambdas read this at the time of each call, which is why FakedClient can still change it
    // after the client has been constructed.
    uint version = 3;
};

/// Answers nothing by itself, except that a report of exchanged tokens arrives at once, as the real
/// part's signal does over its direct connection.
class FakeAuth : public Auth {
public:
    explicit FakeAuth(CallLog &log)
    {
        // The request is logged and left open; a test answers it by delivering "tokens" or
        // "authError".
        ON_CALL(*this, authorize).WillByDefault([&log] { log.push_back("auth.authorize"); });
        ON_CALL(*this, setMode).WillByDefault([&log](int mode) {
            log.push_back(arg("auth.setMode", QString::number(mode)));
        });
        // The entry is logged before the signal goes out. The client reacts inside the emit, so
        // with the order reversed its connect calls would appear ahead of the report that caused
        // them.
        ON_CALL(*this, reportTokensExchanged).WillByDefault([this, &log] {
            log.push_back("auth.reportTokensExchanged");
            emit tokensExchanged();
        });
        ON_CALL(*this, accessToken).WillByDefault([] { return QStringLiteral("token"); });
    }
    MOCK_METHOD(void, authorize, (), (override));
    MOCK_METHOD(void, setMode, (int), (override));
    MOCK_METHOD(void, reportTokensExchanged, (), (override));
    MOCK_METHOD(QString, accessToken, (), (const, override));
};

// A power manager that starts no timers. Time passes only when a test delivers "healthcheck" or
// "reconfigurationTimeout", so the table needs no waiting.
class FakePowerManager : public System::PowerManager {
public:
    explicit FakePowerManager(CallLog &log)
    {
        ON_CALL(*this, preventSleep).WillByDefault([&log] { log.push_back("power.preventSleep"); });
        ON_CALL(*this, allowSleep).WillByDefault([&log] { log.push_back("power.allowSleep"); });
        // In the rows of the table, 0 stands for the short wake-up and 1 for the long one.
        ON_CALL(*this, scheduleWakeup).WillByDefault([&log](int frequency) {
            log.push_back(arg("power.scheduleWakeup", QString::number(frequency)));
        });
        // The delay is part of the entry, so the rows also check that the client passes on the
        // delays it was constructed with: 3000 here and 30000 for the connection check.
        ON_CALL(*this, startReconfigurationTimer).WillByDefault([&log](int ms) {
            log.push_back(arg("power.startReconfigurationTimer", QString::number(ms)));
        });
        ON_CALL(*this, stopReconfigurationTimer).WillByDefault([&log] {
            log.push_back("power.stopReconfigurationTimer");
        });
        ON_CALL(*this, startConnectionCheckTimer).WillByDefault([&log](int ms) {
            log.push_back(arg("power.startConnectionCheckTimer", QString::number(ms)));
        });
        ON_CALL(*this, stopConnectionCheckTimer).WillByDefault([&log] {
            log.push_back("power.stopConnectionCheckTimer");
        });
    }
    MOCK_METHOD(void, preventSleep, (), (override));
    MOCK_METHOD(void, allowSleep, (), (override));
    MOCK_METHOD(void, scheduleWakeup, (int), (override));
    MOCK_METHOD(void, startReconfigurationTimer, (int), (override));
    MOCK_METHOD(void, stopReconfigurationTimer, (), (override));
    MOCK_METHOD(void, startConnectionCheckTimer, (int), (override));
    MOCK_METHOD(void, stopConnectionCheckTimer, (), (override));
};

/// Loads without touching the machine's settings files.
class LoadedConfiguration : public System::Configuration {
public:
    // Both loaders report success without reading anything, so results do not depend on the
    // machine the tests run on.
    bool loadDefault() override { return true; }
    bool load() override { return true; }
};

/// A client over fakes whose calls land in one log; events are delivered by name.
struct FakedClient {
    // The request builder gets a real Protocol while the client gets the fake one. Registration
    // and confirmation frames are therefore really encoded, whereas connect, activation and ping
    // frames are the fake's text. Requests wait 20 ms for an answer, short enough for a test to
    // sit through all the repeats.
    explicit FakedClient(uint version = 3, quint16 pushesCacheCapacity = 10)
        : engine(new NiceMock<FakeEngine>(log))
        , protocol(new NiceMock<FakeProtocol>(log))
        , auth(new NiceMock<FakeAuth>(log))
        , powerManager(new NiceMock<FakePowerManager>(log))
        , requestProtocol(QSharedPointer<Protocol>::create())
        , client(engine, protocol, new Monitor(nullptr, nullptr, nullptr), auth, new LoadedConfiguration,
                 new CircularBuffer<QString>(pushesCacheCapacity), powerManager,
                 new RequestBuilder(requestProtocol, QSharedPointer<System::Configuration>::create(), 20ms), 3000,
                 30000)
    {
        // This has to be set before the first event, because the version already matters at
        // "online": at 3 the client authorizes, at 2 it reports the tokens as exchanged and
        // connects.
        protocol->version = version;
        // This connection lets a test use the client without calling start(). Sender and receiver
        // share a thread, so the slot runs within the emit, as the order of the logged calls
        // requires.
        QObject::connect(auth, &Auth::tokensExchanged, &client, &NetworkClient::onTokensExchanged);
        // Signals share the log with the calls, so a row can demand that readiness is withdrawn
        // after the connection has been destroyed and not before.
        QObject::connect(&client, &NetworkClient::readinessChanged, [this](bool ready) {
            log.push_back(ready ? "emit.readinessChanged:true" : "emit.readinessChanged:false");
        });
        QObject::connect(&client, &NetworkClient::authorizationError,
                         [this](int type) { log.push_back(arg("emit.authorizationError", QString::number(type))); });
    }

    // The lookup uses at(), which throws for an unknown name, so a misspelled event fails the test
    // instead of being passed over.
    void deliver(const std::string &event)
    {
        // The map is built once for all fixtures, so its handlers take the client as an argument
        // and capture nothing. Their fixed values return in the expectations: "authError" passes
        // 7, and the three deviceConnected events pass the versions 3, 2 and 9.
        static const std::map<std::string, std::function<void(NetworkClient &)>> events = {
            {"online", [](NetworkClient &c) { c.onDeviceOnline(); }},
            {"offline", [](NetworkClient &c) { c.onDeviceOffline(); }},
            {"tokens", [](NetworkClient &c) { c.onTokensExchanged(); }},
            {"authError", [](NetworkClient &c) { c.onAuthorizationError(7); }},
            {"connected", [](NetworkClient &c) { c.onConnected(); }},
            {"validated", [](NetworkClient &c) { c.onValidationSucceeded(); }},
            {"failed", [](NetworkClient &c) { c.onConnectionFailed(); }},
            {"denied", [](NetworkClient &c) { c.onAccessDenied(); }},
            {"deviceConnected", [](NetworkClient &c) { c.onDeviceConnected(3); }},
            {"deviceConnected2", [](NetworkClient &c) { c.onDeviceConnected(2); }},
            {"deviceConnected9", [](NetworkClient &c) { c.onDeviceConnected(9); }},
            {"activationFinished", [](NetworkClient &c) { c.onActivationFinished(); }},
            {"vpn", [](NetworkClient &c) { c.onVpnChanged(); }},
            {"reconfigurationTimeout", [](NetworkClient &c) { c.onReconfigurationTimeout(); }},
            {"pending", [](NetworkClient &c) { c.onRequestsPending(); }},
            {"pong", [](NetworkClient &c) { c.onPong(); }},
            {"disconnected", [](NetworkClient &c) { c.onDisconnected(); }},
            {"healthcheck", [](NetworkClient &c) { c.healthcheck(); }},
        };
        events.at(event)(client);
    }

    // Leaves the client in the state that the path leads to. The log is emptied only at the end,
    // so what a test finds there comes from the events it delivers afterwards.
    void drive(const std::vector<std::string> &path)
    {
        for (const auto &event : path)
            deliver(event);
        log.clear();
    }

    // Declared first, because members are constructed in this order and destroyed in reverse: the
    // log exists before the fakes refer to it and is still there while the client is destroyed.
    CallLog log;
    // These pointers give tests access to the fakes that were handed to the client; the fixture
    // itself does not delete them.
    NiceMock<FakeEngine> *engine;
    NiceMock<FakeProtocol> *protocol;
    NiceMock<FakeAuth> *auth;
    NiceMock<FakePowerManager> *powerManager;
    QSharedPointer<Protocol> requestProtocol;
    NetworkClient client;
};

using Path = std::vector<std::string>;

/// Joins paths of events and logs of calls alike.
Path operator+(Path path, const Path &more)
{
    // The left operand was taken by value, so appending changes a copy and the shared path
    // constants keep their contents.
    path.insert(path.end(), more.begin(), more.end());
    return path;
}

// Saves writing out repeated events: a count of 3 and "denied" give a path of three denials.
Path times(int count, const std::string &event)
{
    return Path(count, event);
}

// Each path extends an earlier one, so the order of these lines matters: constants of one file are
// initialized from top to bottom. At version 3 the full walk goes through the states 2, 4, 5, 4, 6
// and 9.
const Path authorizing{"online"};
const Path connecting = authorizing + Path{"tokens"};
const Path validating = connecting + Path{"connected"};
// Successful validation leads back to state 4, the number the client had before it. The two
// situations differ in what has happened on the connection: here the connect frame is out and its
// answer is awaited.
const Path awaitingResponse = validating + Path{"validated"};
// The client stays in state 6 only if it has registrations to activate. Without them
// "deviceConnected" already takes it to 9.
const Path activating = awaitingResponse + Path{"deviceConnected"};
const Path connected = activating + Path{"activationFinished"};
// State 7, in which the rows expect nine healthchecks to pass and the tenth to connect again.
const Path connectionFailed = connecting + Path{"failed"};
// After the first and second denial the client authorizes again and remains in state 4; the third
// one takes it to state 3.
const Path authorizationFailed = awaitingResponse + times(3, "denied");
const Path reconfiguring = authorizing + Path{"vpn"};

// Expected from authorizing, connecting and connected alike. Timers are stopped and readiness is
// withdrawn even if the client had not been ready, so the handling does not depend on how far it
// had come.
const CallLog goOffline{"engine.destroyConnection",       "protocol.reset",   "power.stopReconfigurationTimer",
                        "power.stopConnectionCheckTimer", "power.allowSleep", "emit.readinessChanged:false"};
// Sleep is prevented before the 3000 ms timer starts. A further VPN event in state 8 produces the
// same calls again, which starts the delay afresh.
const CallLog reconfigure{"engine.destroyConnection", "power.preventSleep", "power.stopConnectionCheckTimer",
                          "power.startReconfigurationTimer:3000", "emit.readinessChanged:false"};
// The buffer is emptied before connecting; otherwise bytes left from an earlier connection would
// be read as the start of the first new frame.
const CallLog connectCalls{"protocol.clearBuffer", "engine.connectToServer"};
// Used where a connection may still be open: it is destroyed before its buffer is emptied, so it
// cannot add bytes afterwards.
const CallLog reconnect{"engine.destroyConnection", "protocol.clearBuffer", "engine.connectToServer"};

// One row of the table: a client with one registration follows the path, receives the event, and
// must then have made exactly these calls and be in this state.
struct Transition {
    // This also becomes the name of the generated test, so it must be unique within the table and
    // consist of letters, digits or underscores.
    const char *name;
    Path from;
    std::string event;
    // The fake protocol's version before the first event: 3 authorizes with tokens, 2 does without
    // them.
    uint version;
    CallLog calls;
    // Compared with the number that the client reports: 0 offline, 2 authorizing, 3 authorization
    // failed, 4 connecting, 5 validating, 6 activating, 7 connection failed, 8 reconfiguring, 9
    // connected.
    int state;
};

// GoogleTest uses this operator to print the parameter of a failing row; without it the output
// would show the bytes of the object.
std::ostream &operator<<(std::ostream &out, const Transition &transition)
{
    return out << transition.name;
}

class ClientStateTransition : public testing::TestWithParam<Transition> {};

TEST_P(ClientStateTransition, MakesExactlyTheseCallsAndEntersThisState)
{
    const Transition &transition = GetParam();
    FakedClient faked(transition.version);
    // Activation needs something to wait for. With an empty set the client would run through state
    // 6 to 9 at once, and the rows that start from activating would begin in the wrong state.
    faked.client.registrations() = {QStringLiteral("r1")};
    faked.drive(transition.from);
    faked.deliver(transition.event);
    // Comparing whole lists checks order and absence too: one wake-up too many fails the row just
    // like a missing one.
    EXPECT_EQ(faked.log, transition.calls);
    EXPECT_EQ(faked.client.state(), transition.state);
}

// The expectation for an event that the current state ignores: no call to a part and no signal.
const CallLog none;

// Several rows differ only in how often an event came before, which pins the client's counters. In
// authorizing, two healthchecks report an error, -1 if none has arrived yet, and the third
// connects. In connecting, the fourth healthcheck still asks for wake-up 0 and the fifth for 1. In
// validating, the second one fails the connection. Authorization errors and denials share one
// count that survives validation: an error, a denial and another error make three and end in state
// 3. A change to such a limit has to change both neighbouring rows.
INSTANTIATE_TEST_SUITE_P(
    EveryRow, ClientStateTransition,
    testing::Values(
        Transition{
            "OfflineOnlineWithTokensAuthorizes", {}, "online", 3, {"auth.authorize", "power.scheduleWakeup:0"}, 2},
        // The report of exchanged tokens reaches the new state before the wake-up is scheduled.
        Transition{"OfflineOnlineWithoutTokensReentersAndConnects",
                   {},
                   "online",
                   2,
                   CallLog{"auth.reportTokensExchanged"} + connectCalls + CallLog{"power.scheduleWakeup:0"},
                   4},
        Transition{"OfflineHealthcheckDoesNothing", {}, "healthcheck", 3, none, 0},
        Transition{"OfflineIgnoresOffline", {}, "offline", 3, none, 0},
        Transition{"OfflineIgnoresVpn", {}, "vpn", 3, none, 0},
        Transition{"OnlineIgnoresOnline", connected, "online", 3, none, 9},
        Transition{"AuthorizingOffline", authorizing, "offline", 3, goOffline, 0},
        Transition{"ConnectingOffline", connecting, "offline", 3, goOffline, 0},
        Transition{"ConnectedOffline", connected, "offline", 3, goOffline, 0},
        Transition{"AuthorizingVpn", authorizing, "vpn", 3, reconfigure, 8},
        Transition{"ConnectedVpn", connected, "vpn", 3, reconfigure, 8},
        Transition{"ReconfiguringVpnRestartsTimer", reconfiguring, "vpn", 3, reconfigure, 8},
        Transition{"AuthorizingTokens", authorizing, "tokens", 3, connectCalls, 4},
        Transition{"AuthorizingError", authorizing, "authError", 3, {"emit.authorizationError:7"}, 2},
        Transition{"AuthorizingFirstHealthcheckReportsNoAnswer",
                   authorizing,
                   "healthcheck",
                   3,
                   {"emit.authorizationError:-1", "power.scheduleWakeup:0"},
                   2},
        Transition{"AuthorizingHealthcheckReportsLastError",
                   authorizing + Path{"authError", "healthcheck"},
                   "healthcheck",
                   3,
                   {"emit.authorizationError:7", "power.scheduleWakeup:0"},
                   2},
        Transition{"AuthorizingThirdHealthcheckConnectsAndSchedulesWakeup", authorizing + times(2, "healthcheck"),
                   "healthcheck", 3, connectCalls + CallLog{"power.scheduleWakeup:0"}, 4},
        Transition{"AuthorizationFailedFirstHealthcheck",
                   authorizationFailed,
                   "healthcheck",
                   3,
                   {"power.scheduleWakeup:0"},
                   3},
        Transition{"AuthorizationFailedSecondHealthcheck",
                   authorizationFailed + Path{"healthcheck"},
                   "healthcheck",
                   3,
                   {"power.scheduleWakeup:0"},
                   7},
        Transition{"ConnectionFailedNinthHealthcheckWaits",
                   connectionFailed + times(8, "healthcheck"),
                   "healthcheck",
                   3,
                   {"power.scheduleWakeup:0"},
                   7},
        Transition{"ConnectionFailedTenthHealthcheckConnects", connectionFailed + times(9, "healthcheck"),
                   "healthcheck", 3, connectCalls + CallLog{"power.scheduleWakeup:0"}, 4},
        Transition{"ConnectingTokensReconnects", connecting, "tokens", 3, reconnect + CallLog{"power.scheduleWakeup:0"},
                   4},
        Transition{"ConnectingFirstAuthorizationErrorAuthorizesInteractively",
                   awaitingResponse,
                   "authError",
                   3,
                   {"engine.destroyConnection", "auth.setMode:3", "auth.authorize"},
                   4},
        Transition{"ConnectingSecondAccessDeniedAuthorizesInteractively",
                   awaitingResponse + Path{"denied"},
                   "denied",
                   3,
                   {"engine.destroyConnection", "auth.setMode:3", "auth.authorize"},
                   4},
        Transition{"ConnectingThirdAccessDeniedFails",
                   awaitingResponse + times(2, "denied"),
                   "denied",
                   3,
                   {"engine.destroyConnection", "emit.authorizationError:-1"},
                   3},
        Transition{"ConnectingCountsErrorsAcrossValidation",
                   connecting + Path{"authError", "connected", "validated", "denied"},
                   "authError",
                   3,
                   {"engine.destroyConnection", "emit.authorizationError:7"},
                   3},
        Transition{"ConnectingWithoutTokensMovesToHighestVersion",
                   Path{"online", "connected", "validated"},
                   "denied",
                   2,
                   {"engine.destroyConnection", "protocol.selectVersion:Highest", "auth.authorize"},
                   4},
        Transition{"ConnectingConnected", connecting, "connected", 3, {"engine.validate"}, 5},
        Transition{"ConnectingConnectionFailed", connecting, "failed", 3, {"engine.destroyConnection"}, 7},
        Transition{"ConnectingDeviceConnectedActivates",
                   awaitingResponse,
                   "deviceConnected",
                   3,
                   {"protocol.setVersion:3", "auth.setMode:1", "engine.send:activate(1)"},
                   6},
        Transition{"ConnectingDeviceConnectedVersion2NeedsNoTokens",
                   awaitingResponse,
                   "deviceConnected2",
                   3,
                   {"protocol.setVersion:2", "auth.setMode:0", "engine.send:activate(1)"},
                   6},
        Transition{
            "ConnectingRefusedVersionFallsBackToLowest",
            awaitingResponse,
            "deviceConnected9",
            3,
            {"protocol.setVersion:9", "protocol.selectVersion:Lowest", "auth.setMode:0", "engine.send:activate(1)"},
            6},
        Transition{"ConnectingFourthHealthcheckShortWakeup", connecting + times(3, "healthcheck"), "healthcheck", 3,
                   reconnect + CallLog{"power.scheduleWakeup:0"}, 4},
        Transition{"ConnectingFifthHealthcheckLongWakeup", connecting + times(4, "healthcheck"), "healthcheck", 3,
                   reconnect + CallLog{"power.scheduleWakeup:1"}, 4},
        Transition{"ValidatingSucceeded", validating, "validated", 3, {"engine.send:connect(,token)"}, 4},
        Transition{"ValidatingFailed", validating, "failed", 3, {"engine.destroyConnection"}, 7},
        Transition{"ValidatingFirstHealthcheckWaits", validating, "healthcheck", 3, {"power.scheduleWakeup:0"}, 5},
        Transition{"ValidatingStuckAtSecondHealthcheckFails",
                   validating + Path{"healthcheck"},
                   "healthcheck",
                   3,
                   {"engine.destroyConnection", "power.scheduleWakeup:0"},
                   7},
        Transition{"ActivatingFinished", activating, "activationFinished", 3, {"emit.readinessChanged:true"}, 9},
        Transition{"ActivatingHealthcheckReconnects", activating, "healthcheck", 3,
                   reconnect + CallLog{"power.scheduleWakeup:0"}, 4},
        Transition{"ReconfiguringTimeoutConnects", reconfiguring, "reconfigurationTimeout", 3,
                   connectCalls + CallLog{"power.scheduleWakeup:0"}, 4},
        Transition{"ReconfiguringHealthcheckWaits", reconfiguring, "healthcheck", 3, {"power.scheduleWakeup:0"}, 8},
        Transition{"ConnectedDisconnectedReconnects",
                   connected,
                   "disconnected",
                   3,
                   {"power.stopConnectionCheckTimer", "engine.destroyConnection", "protocol.clearBuffer",
                    "engine.connectToServer", "power.allowSleep", "power.scheduleWakeup:0",
                    "emit.readinessChanged:false"},
                   4},
        Transition{
            "ConnectedPong", connected, "pong", 3, {"power.stopConnectionCheckTimer", "power.scheduleWakeup:1"}, 9},
        Transition{"ConnectedHealthcheckPings",
                   connected,
                   "healthcheck",
                   3,
                   {"power.preventSleep", "power.startConnectionCheckTimer:30000", "engine.send:ping"},
                   9},
        Transition{"ConnectedIgnoresDeviceConnected", connected, "deviceConnected", 3, none, 9},
        Transition{"ConnectedIgnoresAccessDenied", connected, "denied", 3, none, 9},
        Transition{"ConnectedIgnoresConnectionFailed", connected, "failed", 3, none, 9},
        Transition{"ActivatingIgnoresConnectionFailed", activating, "failed", 3, none, 6},
        Transition{"ConnectingIgnoresPongDisconnectAndPending", connecting + Path{"pong", "disconnected"}, "pending", 3,
                   none, 4}),
    [](const testing::TestParamInfo<Transition> &info) { return std::string(info.param.name); });

TEST(ClientState, WithoutRegistrationsPassesActivationWithinOneHandler)
{
    FakedClient faked;
    // The path stops one event early, because the calls made while handling "deviceConnected" are
    // what the log has to show.
    faked.drive(awaitingResponse);
    faked.deliver("deviceConnected");
    // The activation frame goes out even with no ids in it, and readiness follows without an
    // "activationFinished" event.
    EXPECT_EQ(faked.log, (CallLog{"protocol.setVersion:3", "auth.setMode:1", "engine.send:activate(0)",
                                  "emit.readinessChanged:true"}));
    EXPECT_EQ(faked.client.state(), 9);
}

TEST(ClientState, ASupersededStateLivesUntilTheNextHealthcheck)
{
    FakedClient faked;
    faked.drive(connected);
    // Each transition appends; the handler that ran on the old state returned safely, and the
    // healthcheck leaves only the current state, which then handles it.
    faked.deliver("healthcheck");
    EXPECT_EQ(faked.client.state(), 9);
    // This moves the client from 9 to 4. The healthcheck after it runs once the connected state
    // has been replaced, and it reconnects, which leaves the number at 4.
    faked.deliver("disconnected");
    faked.deliver("healthcheck");
    EXPECT_EQ(faked.client.state(), 4);
}

// Encodes with a real Protocol, like the one in the request builder, so the result can be compared
// byte for byte with the frames the fake engine has kept.
QByteArray registrationFrame(const QString &applicationId)
{
    return Protocol().createRegistrationMessage(applicationId, QString());
}

TEST(NetworkClientRequests, AreSentOnlyOnceConnectedAndARegistrationResultCompletesTheFirstOfItsApplication)
{
    FakedClient faked;
    ASSERT_TRUE(faked.client.start({QStringLiteral("r1")}));
    // Ends in state 4 with no connection made yet, so the three requests that follow have to wait.
    faked.drive(connecting);
    // Two requests for the same application, to show later that one answer completes one of them
    // and not both.
    faked.client.registrate(QStringLiteral("app"), QString());
    faked.client.registrate(QStringLiteral("app"), QString());
    faked.client.registrate(QStringLiteral("other"), QString());
    EXPECT_TRUE(faked.engine->sent.isEmpty());

    // The remaining events lead to state 9, where the waiting requests are sent, once each.
    faked.drive(Path{"connected", "validated", "deviceConnected", "activationFinished"});
    EXPECT_EQ(faked.engine->sent.count(registrationFrame(QStringLiteral("app"))), 2);
    EXPECT_EQ(faked.engine->sent.count(registrationFrame(QStringLiteral("other"))), 1);

    QSignalSpy relayed(&faked.client, &NetworkClient::registrationResult);
    emit faked.protocol->registrationResult(QStringLiteral("app"), QStringLiteral("id"),
                                            Protocol::RegistrationStatus::SUCCESS);
    // No request belongs to this application, yet the result is still passed on, which makes the
    // count of relayed signals two.
    emit faked.protocol->registrationResult(QStringLiteral("unknown"), QStringLiteral("id"),
                                            Protocol::RegistrationStatus::SUCCESS);
    EXPECT_EQ(relayed.count(), 2);

    // The answers of the two left never come: each is sent again until its attempts run out, and the
    // first to fail rebuilds the connection.
    EXPECT_TRUE(waitForEvents([&] { return faked.client.state() == 4; }));
    // Two frames come from the first sending and four from the repeats of the one request left for
    // "app". Had the answer completed neither request, both would have been repeated and the count
    // would be higher.
    EXPECT_EQ(faked.engine->sent.count(registrationFrame(QStringLiteral("app"))), 2 + 4);
}

TEST(NetworkClientRequests, PendingRegistrationSurvivesALostConnectionWhileConfirmationsAreDropped)
{
    FakedClient faked;
    faked.drive(connected);
    faked.client.registrate(QStringLiteral("app"), QString());
    faked.client.confirmPush(QStringLiteral("push"), true);
    // Both frames went out on the first connection. Clearing them here, since drive() would not,
    // makes the counts below cover the second connection alone.
    faked.engine->sent.clear();

    // Walks from the lost connection back to state 9. The events are delivered by direct calls
    // without running an event loop, so no timed repeat can add a second registration frame.
    faked.drive(Path{"disconnected", "connected", "validated", "deviceConnected", "activationFinished"});
    EXPECT_EQ(faked.engine->sent.count(registrationFrame(QStringLiteral("app"))), 1);
    // The confirmation is looked for as a fully encoded frame, since the request builder's real
    // Protocol produces it. Unlike the registration, it is not sent again on the new connection.
    EXPECT_EQ(faked.engine->sent.count(Protocol().createConfirmationMessage(QStringLiteral("push"), true)), 0);
}

// With room for three ids, the pushes a, b, c and d leave b, c and d remembered. A second a is
// therefore delivered as the fifth push, while a second b, c or d leaves the count at four.
TEST(NetworkClientPushes, RemembersTheLastCapacityIds)
{
    struct Case {
        const char *pushId;
        bool delivered;
    };
    // Each case gets a new client, because a repeated push is itself recorded and would change
    // what the next case finds.
    for (const Case &c : {Case{"a", true}, Case{"b", false}, Case{"c", false}, Case{"d", false}}) {
        FakedClient faked(3, 3);
        QSignalSpy delivered(&faked.client, &NetworkClient::push);
        for (const char *id : {"a", "b", "c", "d"})
            faked.client.handlePush(QStringLiteral("app"), QStringLiteral("reg"), QString::fromLatin1(id), {});
        ASSERT_EQ(delivered.count(), 4);
        faked.client.handlePush(QStringLiteral("app"), QStringLiteral("reg"), QString::fromLatin1(c.pushId), {});
        // The pushed id is added to the message, as the loop would otherwise not tell which of the
        // four cases failed.
        EXPECT_EQ(delivered.count(), c.delivered ? 5 : 4) << c.pushId;
    }
}

TEST(NetworkClientPushes, ADuplicateIsRecordedAgainAndAnEmptyIdIsOneBeforeTheRingWraps)
{
    FakedClient faked(3, 2);
    QSignalSpy delivered(&faked.client, &NetworkClient::push);
    LogCapture log;
    // The very first push, with an empty id, is already treated as a duplicate: nothing is
    // delivered and the log says so.
    faked.client.handlePush(QStringLiteral("app"), QStringLiteral("reg"), QString(), {});
    EXPECT_EQ(delivered.count(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("push.network: Duplicate, skipping")));
    for (const char *id : {"a", "b", "a", "a"})
        faked.client.handlePush(QStringLiteral("app"), QStringLiteral("reg"), QString::fromLatin1(id), {});
    // The first a and the b are delivered and both later a's are dropped, which gives two,
    // although the ring holds only two ids.
    EXPECT_EQ(delivered.count(), 2);
}

TEST(NetworkClientResponses, UnknownConnectStatusFailsTheConnectionAndBusyWaits)
{
    FakedClient faked;
    faked.drive(awaitingResponse);
    LogCapture log;
    // A busy server is no failure: the client stays in state 4 and goes on waiting.
    faked.client.handleConnectionResult(QString(), Protocol::DeviceStatus::SERVER_BUSY, 3);
    EXPECT_EQ(faked.client.state(), 4);
    // A value outside the named statuses, made by a cast, as a server might send one. It has to
    // end in state 7 and not leave the client waiting in 4.
    faked.client.handleConnectionResult(QString(), Protocol::DeviceStatus(9), 3);
    EXPECT_TRUE(log.contains(QStringLiteral("Unknown status, trying to recover")))
        << log.lines().join('\n').toStdString();
    EXPECT_EQ(faked.client.state(), 7);
}

TEST(NetworkClientResponses, AFailedActivationLeavesTheRegistrationsAndIsReportedEvenForAnUnknownId)
{
    FakedClient faked;
    faked.client.registrations() = {QStringLiteral("r1"), QStringLiteral("r2")};
    faked.drive(activating);
    QSignalSpy failed(&faked.client, &NetworkClient::activationFailed);
    // The three results cover the cases in turn: r1 succeeds and stays, r2 fails and is removed,
    // and "gone" was not registered but its failure is still reported. That makes two signals, the
    // second of them for "gone".
    faked.client.handleActivationResult(QStringLiteral("r1"), true);
    faked.client.handleActivationResult(QStringLiteral("r2"), false);
    faked.client.handleActivationResult(QStringLiteral("gone"), false);
    EXPECT_EQ(faked.client.registrations(), QSet<QString>{QStringLiteral("r1")});
    ASSERT_EQ(failed.count(), 2);
    EXPECT_EQ(failed.at(1).at(0).toString(), QStringLiteral("gone"));
    // A result without an id closes the activation. The client enters state 9 even though one
    // registration has failed.
    faked.client.handleActivationResult(QString(), false);
    EXPECT_EQ(faked.client.state(), 9);
}

TEST(NetworkClient, StopTakesItOfflineAndCutsThePartsOff)
{
    FakedClient faked;
    ASSERT_TRUE(faked.client.start({}));
    faked.drive(connected);
    // The spy is attached after the client has become connected, so the single signal it counts is
    // the one from stopping.
    QSignalSpy readiness(&faked.client, &NetworkClient::readinessChanged);
    EXPECT_TRUE(faked.client.stop());
    EXPECT_EQ(faked.client.state(), 0);
    EXPECT_EQ(readiness.count(), 1);
    // Signals from the parts after the stop must not bring the client back to life; the state has
    // to remain 0 after both.
    emit faked.engine->connected();
    emit faked.auth->authorizationError(1);
    EXPECT_EQ(faked.client.state(), 0);
}

TEST(NetworkClient, AFrameTooLargeWhileConnectedReconnects)
{
    FakedClient faked;
    ASSERT_TRUE(faked.client.start({}));
    faked.drive(connected);
    // Reports a frame of 2097152 bytes. The client gives up the connection, since it cannot tell
    // where the next frame would begin, and starts a new one.
    emit faked.protocol->frameTooLarge(2 * 1024 * 1024);
    EXPECT_EQ(faked.client.state(), 4);
    // Only the new connect call is checked, not the exact sequence, which the table already fixes.
    // drive() emptied the log, so the call cannot stem from the first connection.
    EXPECT_THAT(faked.log, testing::Contains("engine.connectToServer"));
}

} // namespace
