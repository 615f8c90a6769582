/*
 * Drives BluetoothObexSystemAgent from three sides: a mock OBEX daemon that asks for pushes, a
 * user interface that records what it is told and answers, and a stranger whose calls must be
 * refused. Underneath, a BlueZ mock offers one trusted and one untrusted device. A typical test
 * calls push, waits for authorizePush at the interface, answers with replyToObexAgentRequest, then
 * moves the transfer with setTransfer and checks the reports. The agent reads its time from m_now,
 * so time windows are tested without waiting.
 */
#include "BluetoothObexSystemAgent.h"
#include "BluetoothObexSystemAgentAdaptor.h"
#include "BluezSession.h"
#include "SharedBluezManager.h"

#include "support/BusNames.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/qt/SpinUntil.h"

#include <BluezQt/Device>
#include <BluezQt/Manager>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <gtest/gtest.h>
#include <memory>

namespace BluetoothTests {
namespace {

const QString ObexAdapter = QStringLiteral("hci0");
const QString StrangerAddress = QStringLiteral("11:22:33:44:55:66");
const QString FriendAddress = QStringLiteral("AA:BB:CC:DD:EE:FF");
const QString ObexService = QStringLiteral("org.bluez.obex");
const QString AgentPath = QStringLiteral("/com/vinta/obexservice/agent");
const QString PushRejected = QStringLiteral("org.bluez.obex.Agent1.Rejected");

/// The transfer user interface: owns "com.vinta.obex" on a connection of its own and records every
/// call that reaches "/agent_ui".
class ObexUi : public QDBusVirtualObject {
public:
    // A named connection gets its own unique bus name, so the agent can tell this interface from
    // other callers although they all run in one process.
    explicit ObexUi(const std::string &bus)
        : m_connection(QDBusConnection::connectToBus(QString::fromStdString(bus), QStringLiteral("obex-ui")))
    {
        // The object is registered before the name, so whoever sees the name appear also finds the
        // object.
        m_connection.registerVirtualObject(QStringLiteral("/agent_ui"), this);
        m_connection.registerService(QStringLiteral("com.vinta.obex"));
    }
    ~ObexUi() override
    {
        m_connection.unregisterService(QStringLiteral("com.vinta.obex"));
        m_connection.unregisterObject(QStringLiteral("/agent_ui"));
        // Qt keeps named connections until told otherwise; without this the next test's
        // connectToBus would return the old one.
        QDBusConnection::disconnectFromBus(QStringLiteral("obex-ui"));
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        calls.append({message.member(), message.arguments()});
        // The reply is empty whatever the method, and returning true tells QtDBus that the message
        // is dealt with, so it sends no error of its own.
        connection.send(message.createReply());
        return true;
    }
    QString introspect(const QString &) const override { return {}; }

    // Keeps the order of arrival, which tests rely on when they read a report by its index.
    QList<QVariantList> of(const QString &member) const
    {
        QList<QVariantList> found;
        for (const auto &[name, arguments] : calls) {
            if (name == member)
                found.append(arguments);
        }
        return found;
    }

    /// Calls the agent's interface as the user interface does; returns the error name, empty on success.
    QString agent(const QString &method, const QVariantList &arguments)
    {
        return callAgent(m_connection, method, arguments);
    }

    // Takes the connection as a parameter so that a stranger can make the same call as the
    // interface. The call is asynchronous because the agent answers from this very process; a
    // blocking call would stop the event loop that has to produce the reply.
    static QString callAgent(const QDBusConnection &connection, const QString &method, const QVariantList &arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("ru.talvoros.bluetoothobexagent"),
                                                              QStringLiteral("/bluetoothobexagent"),
                                                              QStringLiteral("ru.talvoros.bluetoothobexagent"), method);
        message.setArguments(arguments);
        QDBusPendingCall call = connection.asyncCall(message);
        EXPECT_TRUE(spinUntil([&] { return call.isFinished(); }));
        return call.isError() ? call.error().name() : QString();
    }

    QList<std::pair<QString, QVariantList>> calls;

private:
    QDBusConnection m_connection;
};

// A test begins with both devices known to the manager and the agent registered with the OBEX
// daemon. m_untrustedPath belongs to StrangerAddress and m_trustedPath to FriendAddress.
class BluetoothObexSystemAgentTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_session.startBluez();
        m_session.addAdapter(ObexAdapter);
        m_untrustedPath = m_session.addDevice(ObexAdapter, StrangerAddress, QStringLiteral("Phone"));
        m_trustedPath = m_session.addDevice(ObexAdapter, FriendAddress, QStringLiteral("Watch"));
        m_session.setProperty(m_trustedPath, QStringLiteral("org.bluez.Device1"), QStringLiteral("Trusted"), true);
        const BluezQt::ManagerPtr manager = sharedBluezManager();
        // Device and property changes reach the manager by signal. Later expectations about
        // unknown devices and the trusted hint rest on both devices and the Trusted flag being
        // there.
        ASSERT_TRUE(spinUntil([&] {
            const BluezQt::DevicePtr trusted = manager->deviceForAddress(FriendAddress);
            return manager->deviceForAddress(StrangerAddress) && trusted && trusted->isTrusted();
        }));

        m_session.dconf().bus().declareService(ObexService.toStdString());
        m_obexd = std::make_unique<TestSupport::Process>(
            std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--template", OBEX_TEST_TEMPLATE},
            TestSupport::Process::Options{}, (m_logs / "obexd.log").string(), (m_logs / "obexd.log").string());
        // The mock is a separate process and needs time to claim its name; waiting here keeps that
        // time out of the wait for RegisterAgent below.
        ASSERT_TRUE(TestSupport::waitForNameOwner(m_session.sessionBus(), ObexService.toStdString()));

        m_ui = std::make_unique<ObexUi>(m_session.sessionBus());
        // The callback reads m_now at each call, so a test moves the agent's time by assigning to
        // it.
        m_agent = std::make_unique<BluetoothObexSystemAgent>([this] { return m_now; }, nullptr);
        new BluetoothObexSystemAgentAdaptor(m_agent.get());
        QDBusConnection bus = QDBusConnection::sessionBus();
        ASSERT_TRUE(
            bus.registerObject(QStringLiteral("/bluetoothobexagent"), m_agent.get(), QDBusConnection::ExportAdaptors));
        ASSERT_TRUE(bus.registerService(QStringLiteral("ru.talvoros.bluetoothobexagent")));
        ASSERT_TRUE(spinUntil([&] {
            return mockCalls(bus, ObexService, QStringLiteral("/org/bluez/obex"), QStringLiteral("RegisterAgent")) == 1;
        })) << "the agent was not registered with the OBEX daemon";
    }

    void TearDown() override
    {
        QDBusConnection::sessionBus().unregisterService(QStringLiteral("ru.talvoros.bluetoothobexagent"));
        QDBusConnection::sessionBus().unregisterObject(QStringLiteral("/bluetoothobexagent"));
        // The agent goes first, while the interface, the OBEX mock and the BlueZ mock it talks to
        // still exist.
        m_agent.reset();
        m_ui.reset();
        m_obexd.reset();
        m_session.stopBluez();
        // Drops the connection that stranger() may have opened; otherwise a later test would be
        // handed the old one under the same name.
        QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
        QCoreApplication::processEvents();
    }

    /// A push of the named file from the device, as obexd asks the agent; returns the transfer path
    /// and the daemon's pending call.
    QPair<QString, QDBusPendingCall> push(const QString &address, const QString &name, quint64 size,
                                          const QString &status = QStringLiteral("queued"))
    {
        // The agent runs in this process, so the push is sent to the process's unique session bus
        // name. The daemon's call can stay pending until the user answers, so it is returned
        // unfinished and the test decides when to wait for it.
        return ObexMock::push(QDBusConnection::sessionBus().baseService(), address,
                              QString::fromStdString(m_root.path().string()), name, QStringLiteral("image/jpeg"), size,
                              status);
    }

    static void obexAgentCall(const QString &method)
    {
        QDBusPendingCall call = ObexMock::callAgent(QDBusConnection::sessionBus().baseService(), method);
        ASSERT_TRUE(spinUntil([&] { return call.isFinished(); }));
        EXPECT_FALSE(call.isError()) << call.error().message().toStdString();
    }

    static void setTransfer(const QString &transfer, const QString &status, quint64 transferred)
    {
        ObexMock::setTransfer(transfer, status, transferred);
    }

    /// Another program of the session.
    QDBusConnection stranger() const
    {
        // Repeated calls return the same connection, because Qt looks the name up before it opens
        // a new one.
        return QDBusConnection::connectToBus(QString::fromStdString(m_session.sessionBus()),
                                             QStringLiteral("stranger"));
    }

    QList<QVariantList> waitForUi(const QString &member, int count)
    {
        // `count` is the total since `calls` was last cleared, not the number of further calls.
        // After a timeout the shorter list is returned, which is why callers read it with value(),
        // giving an empty result for a missing entry.
        EXPECT_TRUE(spinUntil([&] { return m_ui->of(member).size() >= count; }))
            << member.toStdString() << ": " << m_ui->of(member).size() << " of " << count;
        return m_ui->of(member);
    }

    /// Pushes a file and returns the hint that the user interface was given; the daemon then cancels it.
    bool hintFor(const QString &address)
    {
        // Entries already in the log are skipped: with none seen, the wait is for one call and
        // index 0 is read; with two seen, it is for three and index 2. The hint is the last of the
        // six arguments, at index 5.
        const int seen = m_ui->of(QStringLiteral("authorizePush")).size();
        auto [transfer, call] = push(address, QStringLiteral("hint.jpg"), 10);
        const QList<QVariantList> pushes = waitForUi(QStringLiteral("authorizePush"), seen + 1);
        // Cancelling ends the unanswered push; left open, it would make the agent reject the next
        // one.
        obexAgentCall(QStringLiteral("Cancel"));
        EXPECT_EQ(waitForUi(QStringLiteral("pendingTransferCanceled"), 1).last().value(0).toString(), transfer);
        // The wait for pendingTransferCanceled asks for just one entry, so an old one left here
        // would satisfy it in the next call.
        m_ui->calls.clear();
        return pushes.value(seen).value(5).toBool();
    }

    int disconnects(const QString &devicePath)
    {
        // The count adds up over a test, hence 1 and then 2 in the cancel test.
        return mockCalls(m_session.systemPeer(), QStringLiteral("org.bluez"), devicePath, QStringLiteral("Disconnect"));
    }

    /// Accepts a push from the device and lets it end in the given status at the current clock.
    void acceptAndEnd(const QString &address, const QString &status)
    {
        auto [transfer, call] = push(address, QStringLiteral("photo.jpg"), 10);
        waitForUi(QStringLiteral("authorizePush"), 1);
        ASSERT_EQ(m_ui->agent(QStringLiteral("replyToObexAgentRequest"), {transfer, true}), QString());
        // The daemon must have its answer before the status moves, so that the end meets a
        // transfer that was accepted.
        ASSERT_TRUE(spinUntil([&] { return call.isFinished(); }));
        setTransfer(transfer, status, 10);
        // Waiting for the report keeps the caller from moving m_now before the agent has reacted
        // to the end.
        waitForUi(QStringLiteral("transferStatusChanged"), 1);
        m_ui->calls.clear();
    }

    BluezSession &m_session = BluezSession::get();
    TestSupport::TempDir m_logs{"obex-agent"};
    TestSupport::TempDir m_root{"obex-root"};
    QString m_untrustedPath;
    QString m_trustedPath;
    // A fixed start; the tests use only differences from it.
    QDateTime m_now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    std::unique_ptr<TestSupport::Process> m_obexd;
    std::unique_ptr<ObexUi> m_ui;
    // Declared last and so destroyed first, since its clock callback reads m_now.
    std::unique_ptr<BluetoothObexSystemAgent> m_agent;
};

TEST_F(BluetoothObexSystemAgentTest, AnnouncesPushAndRejectsOthersUntilTheAcceptedOneEnds)
{
    auto [transfer, call] = push(StrangerAddress, QStringLiteral("film.mp4"), 5ull << 30);
    const QVariantList announced = waitForUi(QStringLiteral("authorizePush"), 1).value(0);
    ASSERT_EQ(announced.size(), 6);
    EXPECT_EQ(announced[0].toString(), transfer);
    // The second argument is a path above the transfer's own, so the transfer must begin with it
    // and a slash.
    EXPECT_TRUE(transfer.startsWith(announced[1].toString() + QStringLiteral("/")));
    EXPECT_EQ(announced[2].toString(), QStringLiteral("film.mp4"));
    EXPECT_EQ(announced[3].toString(), QStringLiteral("image/jpeg"));
    EXPECT_EQ(announced[4].userType(), QMetaType::Int);
    // The size travels as a 32-bit int. The push has 5 * 2^30 = 5368709120 bytes; taking off 2^32
    // = 4294967296 leaves 1073741824.
    EXPECT_EQ(announced[4].toInt(), 1073741824);
    // No hint yet: this device is not trusted and has not completed a transfer.
    EXPECT_FALSE(announced[5].toBool());

    // Announced but not answered: a second push is turned down at once.
    auto [second, refused] = push(FriendAddress, QStringLiteral("other.jpg"), 10);
    ASSERT_TRUE(spinUntil([&] { return refused.isFinished(); }));
    // Trust does not help here: the refused push comes from the trusted device, and the open first
    // push decides.
    EXPECT_EQ(refused.error().name().toStdString(), PushRejected.toStdString());

    EXPECT_EQ(m_ui->agent(QStringLiteral("replyToObexAgentRequest"), {transfer, true}), QString());
    ASSERT_TRUE(spinUntil([&] { return call.isFinished(); }));
    EXPECT_FALSE(call.isError()) << call.error().message().toStdString();
    // The daemon's answer to an accepted push is the file name as announced, without a directory.
    EXPECT_EQ(QDBusPendingReply<QString>(call).value(), QStringLiteral("film.mp4"));

    // Accepted and running: still one transfer at a time.
    auto [third, refusedAgain] = push(FriendAddress, QStringLiteral("other.jpg"), 10);
    ASSERT_TRUE(spinUntil([&] { return refusedAgain.isFinished(); }));
    EXPECT_EQ(refusedAgain.error().name().toStdString(), PushRejected.toStdString());

    setTransfer(transfer, QStringLiteral("active"), 4096);
    const QVariantList progress = waitForUi(QStringLiteral("transferProgressChanged"), 1).value(0);
    EXPECT_EQ(progress.value(0).toString(), transfer);
    // Progress is a 64-bit count, unlike the size in authorizePush.
    EXPECT_EQ(progress.value(1).userType(), QMetaType::ULongLong);
    EXPECT_EQ(progress.value(1).toULongLong(), 4096u);
    setTransfer(transfer, QStringLiteral("complete"), 5ull << 30);
    const QList<QVariantList> statuses = waitForUi(QStringLiteral("transferStatusChanged"), 2);
    // Active is reported as 1 and complete as 3. The queued status in which the push began
    // produced no report, or it would stand first.
    EXPECT_EQ(statuses[0], (QVariantList{transfer, 1}));
    EXPECT_EQ(statuses[1], (QVariantList{transfer, 3}));

    m_ui->calls.clear();
    // This also shows that completion freed the agent: a push that was still refused would never
    // reach the interface, and hintFor would time out.
    EXPECT_TRUE(hintFor(StrangerAddress)) << "a device that just sent a file is offered auto-accept";
}

TEST_F(BluetoothObexSystemAgentTest, ZeroSizeTransferReportsStatusButNoProgress)
{
    auto [transfer, call] = push(FriendAddress, QStringLiteral("empty.txt"), 0);
    // The hint is true without an earlier transfer, so it comes from trust alone.
    EXPECT_TRUE(waitForUi(QStringLiteral("authorizePush"), 1).value(0).value(5).toBool()) << "trusted device";
    ASSERT_EQ(m_ui->agent(QStringLiteral("replyToObexAgentRequest"), {transfer, true}), QString());
    setTransfer(transfer, QStringLiteral("active"), 0);
    setTransfer(transfer, QStringLiteral("complete"), 0);
    // Both statuses must have arrived before the absence of progress is checked, or the check
    // could pass too early.
    waitForUi(QStringLiteral("transferStatusChanged"), 2);
    EXPECT_TRUE(m_ui->of(QStringLiteral("transferProgressChanged")).isEmpty());
}

TEST_F(BluetoothObexSystemAgentTest, AutoAcceptHintHoldsUnderTheWindowAndUntilDisconnect)
{
    // The starting point: without a completed transfer the untrusted device gets no hint.
    EXPECT_FALSE(hintFor(StrangerAddress));
    acceptAndEnd(StrangerAddress, QStringLiteral("complete"));
    const QDateTime ended = m_now;
    struct Case {
        qint64 after;
        bool hint;
    };
    // The hint holds at 9999 s and is gone at exactly 10000 s; a clock set back by 5 s keeps it.
    // hintFor cancels its pushes, which does not restart the window: otherwise the last case would
    // be 1 s after the one before and still give true.
    for (const Case &c : {Case{-5, true}, Case{0, true}, Case{9999, true}, Case{10000, false}}) {
        m_now = ended.addSecs(c.after);
        EXPECT_EQ(hintFor(StrangerAddress), c.hint) << c.after << " s after the transfer";
    }

    // Back to the moment of the transfer's end, where the loop saw a true hint, so a false one
    // below cannot come from the window.
    m_now = ended;
    m_session.connectDevice(ObexAdapter, StrangerAddress);
    m_session.disconnectDevice(ObexAdapter, StrangerAddress);
    const BluezQt::ManagerPtr manager = sharedBluezManager();
    ASSERT_TRUE(spinUntil([&] { return !manager->deviceForAddress(StrangerAddress)->isConnected(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(hintFor(StrangerAddress)) << "a disconnect clears the hint";
}

TEST_F(BluetoothObexSystemAgentTest, RejectedPushEndingInErrorArmsNoHintAndDisconnects)
{
    m_session.connectDevice(ObexAdapter, StrangerAddress);
    auto [transfer, call] = push(StrangerAddress, QStringLiteral("photo.jpg"), 10);
    waitForUi(QStringLiteral("authorizePush"), 1);
    ASSERT_EQ(m_ui->agent(QStringLiteral("replyToObexAgentRequest"), {transfer, false}), QString());
    ASSERT_TRUE(spinUntil([&] { return call.isFinished(); }));
    EXPECT_EQ(call.error().name(), PushRejected);
    // Ends the transfer that the user turned down; the agent must report this end and drop the
    // connection once.
    setTransfer(transfer, QStringLiteral("error"), 0);
    waitForUi(QStringLiteral("transferStatusChanged"), 1);
    EXPECT_TRUE(spinUntil([&] { return disconnects(m_untrustedPath) == 1; }));
    m_ui->calls.clear();
    // A transfer that ended in error does not count as a completed one. The push being announced
    // at all shows that the rejected entry no longer blocks new ones.
    EXPECT_FALSE(hintFor(StrangerAddress));
}

TEST_F(BluetoothObexSystemAgentTest, CancelTransferCancelsAndDisconnectsAgainOnError)
{
    m_session.connectDevice(ObexAdapter, StrangerAddress);
    auto [transfer, call] = push(StrangerAddress, QStringLiteral("photo.jpg"), 10);
    waitForUi(QStringLiteral("authorizePush"), 1);
    ASSERT_EQ(m_ui->agent(QStringLiteral("replyToObexAgentRequest"), {transfer, true}), QString());
    setTransfer(transfer, QStringLiteral("active"), 5);
    waitForUi(QStringLiteral("transferStatusChanged"), 1);

    // The daemon's cancel of a push that already runs changes nothing.
    obexAgentCall(QStringLiteral("Cancel"));
    EXPECT_TRUE(m_ui->of(QStringLiteral("pendingTransferCanceled")).isEmpty());

    ASSERT_EQ(m_ui->agent(QStringLiteral("cancelTransfer"), {transfer}), QString());
    // cancelTransfer has two effects, checked at different mocks: Cancel on the transfer at the
    // OBEX daemon and Disconnect on the device at BlueZ.
    EXPECT_TRUE(spinUntil([&] {
        return mockCalls(QDBusConnection::sessionBus(), ObexService, transfer, QStringLiteral("Cancel")) == 1;
    }));
    EXPECT_TRUE(spinUntil([&] { return disconnects(m_untrustedPath) == 1; }));

    // Connected again so that the error finds a connection to end; the Disconnect count then goes
    // from 1 to 2.
    m_session.connectDevice(ObexAdapter, StrangerAddress);
    setTransfer(transfer, QStringLiteral("error"), 5);
    waitForUi(QStringLiteral("transferStatusChanged"), 2);
    EXPECT_TRUE(spinUntil([&] { return disconnects(m_untrustedPath) == 2; }));
    // The entry is gone: a new push is admitted.
    m_ui->calls.clear();
    // The returned hint does not matter here; the waits inside hintFor fail the test if the push
    // is not announced.
    hintFor(FriendAddress);
}

TEST_F(BluetoothObexSystemAgentTest, OnlyTheUserInterfaceMayAnswer)
{
    auto [transfer, call] = push(StrangerAddress, QStringLiteral("photo.jpg"), 10);
    waitForUi(QStringLiteral("authorizePush"), 1);
    const QDBusConnection stranger = this->stranger();
    EXPECT_EQ(ObexUi::callAgent(stranger, QStringLiteral("replyToObexAgentRequest"), {transfer, true}),
              QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    EXPECT_EQ(ObexUi::callAgent(stranger, QStringLiteral("cancelTransfer"), {transfer}),
              QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    // The refused cancelTransfer must not have reached the daemon either.
    EXPECT_EQ(mockCalls(QDBusConnection::sessionBus(), ObexService, transfer, QStringLiteral("Cancel")), 0);

    // A path that is no object path finds nothing; the push stays open for the real answer.
    EXPECT_EQ(m_ui->agent(QStringLiteral("replyToObexAgentRequest"), {QStringLiteral("not a path"), true}), QString());
    // Neither the stranger's answer nor the one with the bad path has settled the daemon's call.
    EXPECT_FALSE(call.isFinished());
    EXPECT_EQ(m_ui->agent(QStringLiteral("replyToObexAgentRequest"), {transfer, true}), QString());
    ASSERT_TRUE(spinUntil([&] { return call.isFinished(); }));
    EXPECT_FALSE(call.isError());
}

// BluezQt's adaptor hands the agent every caller's call as the daemon's: a stranger's push had the
// user asked, and its calls took the place of the daemon's request or cancelled its push.
TEST_F(BluetoothObexSystemAgentTest, ObexDaemonCallsOfAStrangerAreRefusedAtOnceAtEitherPath)
{
    // Makes the call at both paths and joins the two error names with a space, so one comparison
    // with `refused` covers both. A call that succeeded would leave an empty name and break the
    // match.
    const auto strangerCalls = [this](const QString &method, const QString &transfer) {
        QStringList errors;
        for (const QString &path : {AgentPath, QStringLiteral("/bluetoothobexagent")}) {
            QDBusMessage message =
                QDBusMessage::createMethodCall(QStringLiteral("ru.talvoros.bluetoothobexagent"), path,
                                               QStringLiteral("org.bluez.obex.Agent1"), method);
            // AuthorizePush takes the transfer as a D-Bus object path, not as a plain string; an
            // empty transfer means a method without arguments.
            if (!transfer.isEmpty())
                message.setArguments({QVariant::fromValue(QDBusObjectPath(transfer))});
            QDBusPendingCall call = stranger().asyncCall(message);
            EXPECT_TRUE(spinUntil([&] { return call.isFinished(); }))
                << method.toStdString() << " at " << path.toStdString();
            errors.append(call.error().name());
        }
        return errors.join(QLatin1Char(' ')).toStdString();
    };
    const std::string refused = "org.freedesktop.DBus.Error.AccessDenied org.freedesktop.DBus.Error.AccessDenied";
    // The transfer exists in the mock but the daemon has not asked about it, so the refusal is not
    // owed to an unknown path.
    const QString unasked = ObexMock::addPush(StrangerAddress, QString::fromStdString(m_root.path().string()),
                                              QStringLiteral("unasked.jpg"), QStringLiteral("image/jpeg"), 10);
    EXPECT_EQ(strangerCalls(QStringLiteral("AuthorizePush"), unasked), refused);

    auto [transfer, call] = push(StrangerAddress, QStringLiteral("photo.jpg"), 10);
    waitForUi(QStringLiteral("authorizePush"), 1);
    for (const QString &method : {QStringLiteral("AuthorizePush"), QStringLiteral("Cancel"), QStringLiteral("Release")})
        EXPECT_EQ(strangerCalls(method, method == QStringLiteral("AuthorizePush") ? transfer : QString()), refused)
            << method.toStdString();
    // The log has not been cleared since the start, so the count of one covers the stranger's
    // request for `unasked` as well.
    EXPECT_EQ(m_ui->of(QStringLiteral("authorizePush")).size(), 1) << "only the daemon's push is announced";
    EXPECT_TRUE(m_ui->of(QStringLiteral("pendingTransferCanceled")).isEmpty());

    // The real answer still reaches the daemon's call, so the stranger's AuthorizePush, Cancel and
    // Release neither replaced nor ended it.
    ASSERT_EQ(m_ui->agent(QStringLiteral("replyToObexAgentRequest"), {transfer, true}), QString());
    ASSERT_TRUE(spinUntil([&] { return call.isFinished(); }));
    EXPECT_FALSE(call.isError()) << call.error().message().toStdString();
    EXPECT_EQ(QDBusPendingReply<QString>(call).value(), QStringLiteral("photo.jpg"));
}

TEST_F(BluetoothObexSystemAgentTest, RejectsPushOfUnknownDeviceOrFailedTransfer)
{
    // Each case has one reason for rejection: an unknown address with a healthy status, then a
    // known and trusted device whose transfer has already failed.
    for (const auto &[address, status] : {std::pair{QStringLiteral("01:02:03:04:05:06"), QStringLiteral("queued")},
                                          std::pair{FriendAddress, QStringLiteral("error")}}) {
        auto [transfer, call] = push(address, QStringLiteral("photo.jpg"), 10, status);
        ASSERT_TRUE(spinUntil([&] { return call.isFinished(); }));
        EXPECT_EQ(call.error().name(), PushRejected) << address.toStdString();
    }
    // The user is not asked about such pushes; checked after both replies, when the agent has
    // decided.
    EXPECT_TRUE(m_ui->calls.isEmpty());
}

} // namespace
} // namespace BluetoothTests
