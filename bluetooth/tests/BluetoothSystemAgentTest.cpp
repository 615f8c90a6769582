/*
 * Tests the pairing agent from both of its sides: callAgent plays the Bluetooth daemon, while ui
 * and uiCalls play the user interface and show what the agent asked of it. The usual path starts
 * the agent, sends it a daemon call that stays open, reads the request id from the recorded
 * agentPairingAction, answers it with replyToAgentRequest and only then reads the result of the
 * daemon call with errorOf. The agent runs on the test's own thread, so anything that waits for it
 * has to keep the event loop turning. The later tests run a separate client process on the session
 * bus to check whose calls are admitted and how many log lines they may cause.
 */
#include "AgentFixture.h"
#include "SharedBluezManager.h"

#include "MessageLog.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/qt/SpinUntil.h"

#include <BluezQt/Adapter>
#include <BluezQt/Manager>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <QDateTime>
#include <filesystem>
#include <optional>

namespace BluetoothTests {
namespace {

const QString Address = QStringLiteral("11:22:33:44:55:66");
const QString Name = QStringLiteral("Phone");
// The names BluezQt gives the agent's refusals.
const QString Rejected = QStringLiteral("org.bluez.Agent1.Rejected");
const QString Canceled = QStringLiteral("org.bluez.Agent1.Canceled");

// Whole seconds, to be compared with request ids: an id handed out between two readings must lie
// between them, both ends included.
qint64 now()
{
    return QDateTime::currentDateTimeUtc().toSecsSinceEpoch();
}

// Gives each test one device on the adapter before the agent starts. ServiceAuthorizationTest
// builds on it too.
class BluetoothSystemAgentTest : public AgentFixture {
protected:
    // The agent's methods take a device as a D-Bus object path, not as a string. The path is read
    // anew at each call, so a test that adds the device again only has to update m_devicePath.
    QVariant device() { return QVariant::fromValue(QDBusObjectPath(m_devicePath)); }
    void SetUp() override
    {
        // The base set-up has to run first, because the device is added to an adapter that this
        // class does not create.
        AgentFixture::SetUp();
        m_devicePath = m_session.addDevice(Adapter, Address, Name);
    }

    /// Sends RequestConfirmation and returns its call and the request id the user interface got.
    std::pair<QDBusPendingCall, int> requestConfirmation(std::size_t seen)
    {
        // Must stay asynchronous: the agent answers only after the test has replied for the user,
        // so a blocking call here would never let the test get that far.
        QDBusPendingCall call = callAgent(QStringLiteral("RequestConfirmation"), {device(), 123456u});
        const auto calls = waitForUiCalls("agentPairingAction", seen + 1);
        // `seen` is the number of agentPairingAction calls recorded earlier, so the new one sits
        // at that index: with seen 0 it waits for one call and reads calls[0]. The id is the fifth
        // argument. If the call never came the id is 0, and the test fails on its expectations and
        // not on an index out of range.
        return {call, calls.size() > seen ? static_cast<int>(calls[seen].at(4).as_int64()) : 0};
    }

    /// The registrations with the agent's capability (BluezQt's own follows and is refused).
    QList<QVariantList> registrations()
    {
        QList<QVariantList> registered;
        for (const QVariantList &call : m_session.agentManagerCalls(QStringLiteral("RegisterAgent"))) {
            // Argument 0 is the agent's path and argument 1 its capability. value(1) gives an
            // invalid variant for a shorter list, which simply does not match.
            if (call.value(1).toString() == QStringLiteral("KeyboardDisplay"))
                registered.append(call);
        }
        return registered;
    }

    QString m_devicePath;
};

TEST_F(BluetoothSystemAgentTest, RegistersOnceAndAgainAfterReleaseOrDaemonRestart)
{
    startAgent();
    const QList<QVariantList> registered = registrations();
    ASSERT_EQ(registered.size(), 1);
    EXPECT_EQ(registered[0].value(0).value<QDBusObjectPath>().path(),
              QStringLiteral("/com/vinta/bluetooth_system_agent"));

    // The adapter becomes usable again: it is registered already.
    const BluezQt::ManagerPtr manager = sharedBluezManager();
    // Both waits matter: the manager must have seen the adapter go before it comes back, otherwise
    // the off and on could pass without the change this step is about.
    m_session.setProperty(AdapterPath, AdapterInterface, QStringLiteral("Powered"), false);
    ASSERT_TRUE(spinUntil([&] { return manager->usableAdapter().isNull(); }));
    m_session.setProperty(AdapterPath, AdapterInterface, QStringLiteral("Powered"), true);
    ASSERT_TRUE(spinUntil([&] { return !manager->usableAdapter().isNull(); }));

    // The daemon releases the agent; the next usable adapter registers it again.
    EXPECT_EQ(errorOf(callAgent(QStringLiteral("Release"), {})), QString());
    // Release only tells the agent that it is no longer registered. The daemon mock's own
    // registration is removed by this separate call.
    QDBusMessage unregister =
        QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), QStringLiteral("/org/bluez"),
                                       QStringLiteral("org.bluez.AgentManager1"), QStringLiteral("UnregisterAgent"));
    unregister.setArguments(
        {QVariant::fromValue(QDBusObjectPath(QStringLiteral("/com/vinta/bluetooth_system_agent")))});
    m_session.systemPeer().call(unregister);
    m_session.setProperty(AdapterPath, AdapterInterface, QStringLiteral("Powered"), false);
    ASSERT_TRUE(spinUntil([&] { return manager->usableAdapter().isNull(); }));
    m_session.setProperty(AdapterPath, AdapterInterface, QStringLiteral("Powered"), true);
    // The mock's call log adds up over one daemon run: one entry from the start and one from the
    // new registration. Had the first power cycle registered the agent again, the count of
    // registrations below would be 3, not 2.
    ASSERT_TRUE(
        spinUntil([&] { return m_session.agentManagerCalls(QStringLiteral("RequestDefaultAgent")).size() == 2; }));
    EXPECT_EQ(registrations().size(), 2);

    // The daemon restarts: a fresh daemon gets the agent registered as soon as it has an adapter.
    m_session.startBluez();
    m_session.addAdapter(Adapter);
    // The log of the new daemon starts empty, so the expected count is 1 again and not 3.
    ASSERT_TRUE(
        spinUntil([&] { return m_session.agentManagerCalls(QStringLiteral("RequestDefaultAgent")).size() == 1; }));
    EXPECT_EQ(registrations().size(), 1);
}

// Accepting a confirmation is not yet the end of the pairing: finishAction may follow only when
// the daemon reports the device as paired.
TEST_F(BluetoothSystemAgentTest, AcceptedConfirmationIsReportedFinishedOncePaired)
{
    startAgent();
    const qint64 before = now();
    auto [call, id] = requestConfirmation(0);
    // The arguments are address, name, kind of request, code and request id. The code leaves the
    // daemon as the number 123456 and reaches the user interface as text.
    const auto action = uiCalls("agentPairingAction").at(0);
    EXPECT_EQ(action.at(0).as_string(), Address.toStdString());
    EXPECT_EQ(action.at(1).as_string(), Name.toStdString());
    EXPECT_EQ(action.at(2).as_int64(), BluetoothSystemAgent::Compare);
    EXPECT_EQ(action.at(3).as_string(), "123456");
    EXPECT_GE(id, before);
    EXPECT_LE(id, now());

    // Error 0 accepts the request. The first ui result is the error name of the reply call itself,
    // empty on success, while errorOf(call) shows what the daemon was told.
    EXPECT_EQ(ui(QStringLiteral("replyToAgentRequest"), {id, 0, QString()}), QString());
    EXPECT_EQ(errorOf(call), QString());
    EXPECT_TRUE(uiCalls("finishAction").empty());

    m_session.pairDevice(Adapter, Address);
    const auto finished = waitForUiCalls("finishAction", 1);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].at(0).as_int64(), 0);
}

// No pairDevice follows the acceptance here, so the finish has to come from the agent itself, with
// 100 in place of the 0 that reports success.
TEST_F(BluetoothSystemAgentTest, AcceptedPairingThatNeverCompletesIsReportedFailed)
{
    startAgent("{}", {10000, 100});
    auto [call, id] = requestConfirmation(0);
    EXPECT_EQ(ui(QStringLiteral("replyToAgentRequest"), {id, 0, QString()}), QString());
    EXPECT_EQ(errorOf(call), QString());

    const auto finished = waitForUiCalls("finishAction", 1);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].at(0).as_int64(), 100);
}

TEST_F(BluetoothSystemAgentTest, RefusalsAndCancellationsReachTheDaemon)
{
    startAgent();
    // The user interface's error number selects the refusal the daemon sees: 17 and 1 become
    // Rejected, 4 and 15 become Canceled.
    const std::vector<std::pair<int, QString>> cases{{17, Rejected}, {1, Rejected}, {4, Canceled}, {15, Canceled}};
    std::size_t seen = 0;
    for (const auto &[error, expected] : cases) {
        // `seen` rises by one per case, so each round waits for its own request and answers with
        // that request's id and not an earlier one.
        auto [call, id] = requestConfirmation(seen++);
        EXPECT_EQ(ui(QStringLiteral("replyToAgentRequest"), {id, error, QString()}), QString());
        EXPECT_EQ(errorOf(call), expected) << "error " << error;
    }
    // A request that the user interface itself turned down is over with that answer and gets no
    // finishAction.
    EXPECT_TRUE(uiCalls("finishAction").empty());
}

TEST_F(BluetoothSystemAgentTest, EnteredCodesAreRepliedInTheRequestsType)
{
    startAgent();
    // The typed reply is part of the check: QDBusPendingReply turns an answer of another D-Bus
    // type into an error. A PIN code has to come back as a string, a passkey as an unsigned
    // number.
    QDBusPendingReply<QString> pin = callAgent(QStringLiteral("RequestPinCode"), {device()});
    auto actions = waitForUiCalls("agentPairingAction", 1);
    EXPECT_EQ(actions.at(0).at(2).as_int64(), BluetoothSystemAgent::EnterPin);
    EXPECT_EQ(ui(QStringLiteral("replyToAgentRequest"),
                 {static_cast<int>(actions.at(0).at(4).as_int64()), 0, QStringLiteral("0000")}),
              QString());
    EXPECT_EQ(errorOf(pin), QString());
    EXPECT_EQ(pin.value(), QStringLiteral("0000"));

    // The user interface always sends text, which is converted for a passkey: "123456" becomes
    // 123456. Text that is no number, such as "abc", is still answered without an error, with the
    // value 0.
    const std::vector<std::pair<QString, uint>> passkeys{{QStringLiteral("123456"), 123456u},
                                                         {QStringLiteral("abc"), 0u}};
    for (const auto &[entered, expected] : passkeys) {
        QDBusPendingReply<uint> passkey = callAgent(QStringLiteral("RequestPasskey"), {device()});
        // `actions` still holds the calls of the round before, so its size plus one is the count
        // to wait for: 2 for the first passkey, after the PIN request, and 3 for the second.
        actions = waitForUiCalls("agentPairingAction", actions.size() + 1);
        EXPECT_EQ(actions.back().at(2).as_int64(), BluetoothSystemAgent::EnterPasskey);
        EXPECT_EQ(
            ui(QStringLiteral("replyToAgentRequest"), {static_cast<int>(actions.back().at(4).as_int64()), 0, entered}),
            QString());
        EXPECT_EQ(errorOf(passkey), QString());
        EXPECT_EQ(passkey.value(), expected) << entered.toStdString();
    }
}

TEST_F(BluetoothSystemAgentTest, ShownCodesCarryNoRequestId)
{
    startAgent();
    // A passkey is shown with six digits, so 42 becomes "000042". The last argument is wrapped as
    // quint16 because a plain number would travel as a 32-bit integer and not match the method's
    // signature.
    EXPECT_EQ(errorOf(callAgent(QStringLiteral("DisplayPasskey"), {device(), 42u, QVariant::fromValue(quint16(2))})),
              QString());
    // A PIN code is already text and is passed on as it is, without padding.
    EXPECT_EQ(errorOf(callAgent(QStringLiteral("DisplayPinCode"), {device(), QStringLiteral("1234")})), QString());
    const auto actions = waitForUiCalls("agentPairingAction", 2);
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].at(2).as_int64(), BluetoothSystemAgent::DisplayPasskey);
    EXPECT_EQ(actions[0].at(3).as_string(), "000042");
    EXPECT_EQ(actions[0].at(4).as_int64(), -1);
    EXPECT_EQ(actions[1].at(2).as_int64(), BluetoothSystemAgent::DisplayPin);
    EXPECT_EQ(actions[1].at(3).as_string(), "1234");
    EXPECT_EQ(actions[1].at(4).as_int64(), -1);
    // Nothing is pending under -1.
    EXPECT_EQ(ui(QStringLiteral("replyToAgentRequest"), {-1, 0, QString()}),
              QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
}

// The agent's interface was exported on the daemon's system-bus connection too, where a call was
// checked against session-bus names and answered on the session bus: its caller never heard back.
// A request id that is not pending is answered at once, with an error, on every bus.
TEST_F(BluetoothSystemAgentTest, AReplyToARequestThatIsNotPendingIsAnsweredAtOnceWithAnError)
{
    startAgent();
    EXPECT_EQ(ui(QStringLiteral("replyToAgentRequest"), {424242, 0, QString()}).toStdString(),
              "org.freedesktop.DBus.Error.InvalidArgs");

    // A connection of its own gives the caller a unique name different from that of the agent's
    // connection, as a real outside client would have.
    QDBusConnection root = QDBusConnection::connectToBus(QString::fromStdString(m_session.systemBus()),
                                                         QStringLiteral("system-bus-caller"));
    // Addressed to the unique name of this process's system-bus connection and to the path of the
    // agent's object there. That object must not offer the user interface's methods, hence
    // UnknownInterface below and not InvalidArgs.
    QDBusMessage reply = QDBusMessage::createMethodCall(
        QDBusConnection::systemBus().baseService(), QString::fromLatin1(BluetoothSystemAgent::AgentPath),
        QStringLiteral("ru.talvoros.btpairer"), QStringLiteral("replyToAgentRequest"));
    reply.setArguments({424242, 0, QString()});
    // The time-out only ends the hang of the fault: the answer comes at once.
    EXPECT_EQ(errorOf(root.asyncCall(reply, 5000)).toStdString(), "org.freedesktop.DBus.Error.UnknownInterface");
    QDBusConnection::disconnectFromBus(QStringLiteral("system-bus-caller"));
}

TEST_F(BluetoothSystemAgentTest, OnlyTheUserInterfaceMayAnswerRequests)
{
    startAgent();
    auto [call, id] = requestConfirmation(0);

    // A second connection to the same session bus has another unique name, so the agent sees a
    // different sender although the call comes from the same process.
    QDBusConnection other = QDBusConnection::connectToBus(QString::fromStdString(m_session.sessionBus()),
                                                          QStringLiteral("other-application"));
    QDBusMessage reply =
        QDBusMessage::createMethodCall(QStringLiteral("ru.talvoros.btpairer"), QStringLiteral("/btpairer"),
                                       QStringLiteral("ru.talvoros.btpairer"), QStringLiteral("replyToAgentRequest"));
    reply.setArguments({id, 0, QString()});
    EXPECT_EQ(errorOf(other.asyncCall(reply)), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    // Qt keeps a connection under its name until it is removed, and connecting again under that
    // name would return the old one.
    QDBusConnection::disconnectFromBus(QStringLiteral("other-application"));
    // Lets an answer sent by mistake arrive, so that the check below does not pass just because
    // nothing was delivered yet.
    QCoreApplication::processEvents();
    EXPECT_FALSE(call.isFinished());

    // The denied attempt has not used up the request: the real user interface can still answer it
    // under the same id.
    EXPECT_EQ(ui(QStringLiteral("replyToAgentRequest"), {id, 17, QString()}), QString());
    EXPECT_EQ(errorOf(call), Rejected);
}

// Request ids are whole seconds, so two requests within one second share an id and a reply could
// not tell them apart. The later request then takes the id over, and the earlier one is rejected
// without waiting for the user.
TEST_F(BluetoothSystemAgentTest, RequestReplacedWithinTheSameSecondIsRejectedAtOnce)
{
    startAgent();
    std::size_t seen = 0;
    // Whether both requests fall into one second depends on the clock, so the test gets three
    // attempts before it is skipped.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto [first, firstId] = requestConfirmation(seen++);
        auto [second, secondId] = requestConfirmation(seen++);
        if (firstId != secondId) {
            // A second boundary fell between the two: both are answerable, try again.
            ui(QStringLiteral("replyToAgentRequest"), {firstId, 17, QString()});
            ui(QStringLiteral("replyToAgentRequest"), {secondId, 17, QString()});
            // Waiting for both answers leaves nothing open that could disturb the next attempt.
            errorOf(first);
            errorOf(second);
            continue;
        }
        // Only the second request is still open under the shared id, so the reply below reaches
        // that one and accepts it.
        EXPECT_EQ(errorOf(first), Rejected);
        EXPECT_FALSE(second.isFinished());
        EXPECT_EQ(ui(QStringLiteral("replyToAgentRequest"), {secondId, 0, QString()}), QString());
        EXPECT_EQ(errorOf(second), QString());
        return;
    }
    GTEST_SKIP() << "no two requests fell into one second";
}

TEST_F(BluetoothSystemAgentTest, RequestForADeviceTheManagerDoesNotKnowEndsUnasked)
{
    startAgent();
    // The path lies under the existing adapter, but no such device was ever added.
    const QVariant unknown =
        QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/bluez/hci0/dev_00_00_00_00_00_09")));
    // BluezQt turns down such a request itself.
    EXPECT_EQ(errorOf(callAgent(QStringLiteral("RequestConfirmation"), {unknown, 123456u})), Canceled);
    // Showing a code asks for no answer, so the call succeeds even though the user interface is
    // never told.
    EXPECT_EQ(errorOf(callAgent(QStringLiteral("DisplayPinCode"), {unknown, QStringLiteral("1234")})), QString());
    EXPECT_TRUE(uiCalls("agentPairingAction").empty());
}

// The daemon's Cancel is passed on as finishAction with 15, one of the numbers that mean Canceled
// in the other direction. It is reported even though no request is open here.
TEST_F(BluetoothSystemAgentTest, DaemonCancelFinishesThePairing)
{
    startAgent();
    EXPECT_EQ(errorOf(callAgent(QStringLiteral("Cancel"), {})), QString());
    const auto finished = waitForUiCalls("finishAction", 1);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].at(0).as_int64(), 15);
}

// The parameter is the error number the user interface answers with: 0 accepts the service and 17
// refuses it. Both run through the same steps, because a refusal is remembered just like an
// acceptance.
class ServiceAuthorizationTest : public BluetoothSystemAgentTest, public testing::WithParamInterface<int> {};

TEST_P(ServiceAuthorizationTest, AnswerIsRememberedWhileTheDeviceStaysConnected)
{
    const int answer = GetParam();
    const QString expected = answer == 0 ? QString() : Rejected;
    // The answer is set up in advance, so the user interface gives it in its reply and no
    // replyToAgentRequest is needed. For 17 the text is {"answers":
    // {"agentServiceAuthorizationAction": {"error": 17}}}.
    startAgent(R"({"answers": {"agentServiceAuthorizationAction": {"error": )" + std::to_string(answer) + "}}}");
    m_session.connectDevice(Adapter, Address);
    waitForConnected(Address, true);
    const QString uuid = QStringLiteral("0000110b-0000-1000-8000-00805f9b34fb");
    auto authorize = [&] { return errorOf(callAgent(QStringLiteral("AuthorizeService"), {device(), uuid})); };

    EXPECT_EQ(authorize(), expected);
    const auto asked = uiCalls("agentServiceAuthorizationAction");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].at(0).as_string(), Address.toStdString());
    EXPECT_EQ(asked[0].at(1).as_string(), Name.toStdString());
    // The service id is passed on in upper case: 0000110b arrives as 0000110B.
    EXPECT_EQ(asked[0].at(2).as_string(), uuid.toUpper().toStdString());

    // The same result with the count still at 1 shows that this answer came from memory and not
    // from a second question.
    EXPECT_EQ(authorize(), expected);
    EXPECT_EQ(uiCalls("agentServiceAuthorizationAction").size(), 1u);

    // Disconnecting forgets the answer, so the same service is asked about again after the
    // reconnection and the count rises to 2.
    m_session.disconnectDevice(Adapter, Address);
    waitForConnected(Address, false);
    m_session.connectDevice(Adapter, Address);
    waitForConnected(Address, true);
    EXPECT_EQ(authorize(), expected);
    EXPECT_EQ(uiCalls("agentServiceAuthorizationAction").size(), 2u);

    // A restarted daemon knows nothing of earlier answers either.
    m_session.startBluez();
    m_session.addAdapter(Adapter);
    // device() reads this path, so it has to be the one the new daemon gave.
    m_devicePath = addDevice(Address, Name);
    m_session.connectDevice(Adapter, Address);
    waitForConnected(Address, true);
    EXPECT_EQ(authorize(), expected);
    EXPECT_EQ(uiCalls("agentServiceAuthorizationAction").size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(AcceptedAndRefused, ServiceAuthorizationTest, testing::Values(0, 17));

TEST_F(BluetoothSystemAgentTest, PairingStartedTwiceFinishesOnce)
{
    startAgent();
    // Both start before the first completes.
    m_agent->pairWithDevice(Address);
    m_agent->pairWithDevice(Address);
    const auto initiated = waitForUiCalls("initiatedPairingRequest", 2);
    ASSERT_EQ(initiated.size(), 2u);
    EXPECT_EQ(initiated[0].at(1).as_string(), Name.toStdString());
    const auto finished = waitForUiCalls("finishAction", 1);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].at(0).as_int64(), 0);
    // The paired device is connected afterwards.
    waitForConnected(Address, true);
    // By the time the device is connected, a second finish would have had its chance to arrive and
    // would be counted here.
    EXPECT_EQ(uiCalls("finishAction").size(), 1u);

    // Cancelling a pairing that was not started here changes nothing.
    EXPECT_EQ(ui(QStringLiteral("cancelPairWithDevice"), {QStringLiteral("AA:AA:AA:AA:AA:AA")}), QString());
}

/// Runs a session client that calls the agent `rounds` times with a long made-up address, each time
/// pairWithDevice, cancelPairWithDevice and then replyToAgentRequest, which only the user interface
/// may call; returns its bus name. With a uid it runs as that user, whose pairing calls are refused
/// too; the client fails when any call is answered otherwise.
QString strangerCalls(const std::string &sessionBus, int rounds, std::optional<uid_t> uid = std::nullopt)
{
    const TestSupport::TempDir dir("btpairer-stranger");
    const std::string out = (dir / "out").string();
    std::vector<std::string> argv;
    if (uid) {
        // setpriv switches user and group before it starts the client, which only root may do.
        // Callers that pass a uid therefore check for root first.
        argv = {"setpriv", "--reuid=" + std::to_string(*uid), "--regid=" + std::to_string(*uid), "--clear-groups"};
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0777));
        // For an address like unix:path=/tmp/x/bus, the text after the first '=' is the socket's
        // path. Execute permission on its directory lets the other user reach the socket without
        // listing the directory.
        const std::filesystem::path socket = sessionBus.substr(sessionBus.find('=') + 1);
        std::filesystem::permissions(socket.parent_path(), std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
    }
    // The script prints its bus name before the first call, then compares each answer with what is
    // expected. A mismatch ends it with the method and the answer as its message and a non-zero
    // status. The third argument, "refused" or "admitted", applies to the two pairing calls;
    // replyToAgentRequest must be denied either way.
    argv.insert(argv.end(), {"/usr/bin/python3", "-c", R"(
import sys, dbus
bus = dbus.bus.BusConnection(sys.argv[1])
print(bus.get_unique_name(), flush=True)
agent = bus.get_object('ru.talvoros.btpairer', '/btpairer', introspect=False)
refused = sys.argv[3] == 'refused'

def call(method, *arguments, refused):
    try:
        agent.get_dbus_method(method, 'ru.talvoros.btpairer')(*arguments)
        answer = 'answered'
    except dbus.exceptions.DBusException as error:
        answer = error.get_dbus_name()
    if (answer == 'org.freedesktop.DBus.Error.AccessDenied') != refused:
        sys.exit(method + ': ' + answer)

for _ in range(int(sys.argv[2])):
    call('pairWithDevice', 'A' * 65536, refused=refused)
    call('cancelPairWithDevice', 'A' * 65536, refused=refused)
    call('replyToAgentRequest', 1, 0, '', refused=True)
)",
                             sessionBus, std::to_string(rounds), uid ? "refused" : "admitted"});
    TestSupport::Process stranger(argv, {}, out, out);
    // The agent answers on this thread.
    EXPECT_TRUE(spinUntil([&] { return !stranger.running(); }, 60000));
    // The client has already ended, so no waiting time is needed. Its error message is in the same
    // file as its output and is shown if the check fails.
    EXPECT_EQ(stranger.wait(std::chrono::seconds(0)), 0) << dir.read("out");
    // After a good run the file holds nothing but the line with the bus name.
    return QString::fromStdString(dir.read("out")).trimmed();
}

// Any user's client could start a pairing, which puts the user interface's question before the
// session's user.
TEST_F(BluetoothSystemAgentTest, AnotherUsersPairingCallsAreRefusedAndNeverReachTheUserInterface)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to call as another user";
    startAgent();
    strangerCalls(m_session.sessionBus(), 1, 65534);
    // The agent's calls of the user interface keep their order: the stranger's would come first.
    m_agent->pairWithDevice(Address);
    // If a refused pairing call had got through, the first recorded address would be the client's
    // long run of letters and not this one.
    const auto initiated = waitForUiCalls("initiatedPairingRequest", 1);
    ASSERT_EQ(initiated.size(), 1u);
    EXPECT_EQ(initiated[0].at(0).as_string(), Address.toStdString());
}

// Lines are counted per user: another user's client keeps its own.
TEST_F(BluetoothSystemAgentTest, ASessionClientsCallsGetAFewShortLogLinesAndOthersKeepTheirs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to call as another user";
    startAgent();
    // Created after the agent has started, so start-up messages are not among the lines.
    MessageLog log;
    // Ten rounds of three calls make 30 calls, of which only five may leave a line. The other
    // user's single round makes three calls and keeps all three lines.
    const QString repeating = strangerCalls(m_session.sessionBus(), 10);
    const QString other = strangerCalls(m_session.sessionBus(), 1, 65534);
    const auto linesFrom = [&](const QString &caller) {
        QStringList lines;
        for (const QString &line : log.lines()) {
            const QString from = QStringLiteral(" from ") + caller;
            // The name must end the line or be followed by " (", otherwise a search for :1.5 would
            // also count the lines of :1.50.
            if (line.endsWith(from) || line.contains(from + QStringLiteral(" (")))
                lines.append(line);
        }
        return lines;
    };
    const QStringList repeatingLines = linesFrom(repeating);
    const QStringList otherLines = linesFrom(other);
    EXPECT_EQ(repeatingLines.size(), 5) << repeatingLines.join(QLatin1Char('\n')).left(4096).toStdString();
    // Each pairing call carries an address of 65536 letters, so this limit fails if the address is
    // logged in full.
    for (const QString &line : repeatingLines + otherLines)
        EXPECT_LE(line.size(), 512) << line.left(512).toStdString();
    EXPECT_EQ(otherLines, (QStringList{QStringLiteral("Refused pairWithDevice from ") + other,
                                       QStringLiteral("Refused cancelPairWithDevice from ") + other,
                                       QStringLiteral("Refused replyToAgentRequest from ") + other}));
}

// A client that connects anew for every call used to get a fresh budget each time.
TEST_F(BluetoothSystemAgentTest, AClientThatReconnectsForEveryCallGetsNoMoreLinesThanOneBudget)
{
    startAgent();
    MessageLog log;
    // Each run is a new process with a new bus name but the same user: 6 runs of 3 calls make 18
    // calls.
    for (int i = 0; i < 6; ++i)
        strangerCalls(m_session.sessionBus(), 1);
    int lines = 0;
    // Unique bus names start with a colon, so this counts the lines of all six clients together,
    // whatever names they got.
    for (const QString &line : log.lines())
        lines += line.contains(QStringLiteral(" from :"));
    EXPECT_EQ(lines, 5) << log.lines().join(QLatin1Char('\n')).left(4096).toStdString();
}

} // namespace
} // namespace BluetoothTests
