#include "AgentFixture.h"

#include "BluetoothSystemAgentAdaptor.h"
#include "SharedBluezManager.h"

#include "support/qt/SpinUntil.h"

#include <BluezQt/Device>
#include <BluezQt/Manager>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingReply>

namespace BluetoothTests {

const QString AgentFixture::Adapter = QStringLiteral("hci0");
const QString AgentFixture::AdapterPath = QStringLiteral("/org/bluez/hci0");

void AgentFixture::SetUp()
{
    m_session.startBluez();
    m_session.addAdapter(Adapter);
}

void AgentFixture::TearDown()
{
    // m_agent stays null in a test that never called startAgent, and then there is nothing to
    // withdraw from the bus.
    if (m_agent) {
        QDBusConnection::sessionBus().unregisterService(QStringLiteral("ru.talvoros.btpairer"));
        QDBusConnection::sessionBus().unregisterObject(QStringLiteral("/btpairer"));
    }
    // The adaptor hangs on m_object and was given a pointer to the agent, so m_object is destroyed
    // before the agent.
    m_object.reset();
    m_agent.reset();
    m_ui.reset();
    m_session.stopBluez();
    // Deferred deletions (requests, watchers, the manager's objects) happen before the next test.
    QCoreApplication::processEvents();
}

void AgentFixture::startAgent(const std::string &uiConfig, BluetoothSystemAgent::ConfirmationTimeouts timeouts)
{
    m_ui = std::make_unique<TestSupport::StandIn>("bluetooth-ui-standin", m_session.sessionBus(), "com.vinta.Bluetooth",
                                                  uiConfig);
    m_agent = std::make_unique<BluetoothSystemAgent>(timeouts, nullptr);
    m_object = std::make_unique<QObject>();
    // The adaptor belongs to m_object, which frees it; ExportAdaptors below publishes the adaptors
    // attached to that object.
    new BluetoothSystemAgentAdaptor(m_agent.get(), m_object.get());
    ASSERT_TRUE(QDBusConnection::sessionBus().registerObject(QStringLiteral("/btpairer"), m_object.get(),
                                                             QDBusConnection::ExportAdaptors));
    ASSERT_TRUE(QDBusConnection::sessionBus().registerService(QStringLiteral("ru.talvoros.btpairer")));
    ASSERT_TRUE(spinUntil([&] {
        return m_session.agentManagerCalls(QStringLiteral("RequestDefaultAgent")).size() == 1;
    })) << "the agent did not become the default agent";
}

QString AgentFixture::addDevice(const QString &address, const QString &name)
{
    const QString path = m_session.addDevice(Adapter, address, name);
    const BluezQt::ManagerPtr manager = sharedBluezManager();
    // The mock's new device reaches the manager later, by signal. EXPECT is used because gtest's
    // ASSERT macros need a function that returns void.
    EXPECT_TRUE(spinUntil([&] { return !manager->deviceForAddress(address).isNull(); }));
    return path;
}

void AgentFixture::waitForConnected(const QString &address, bool connected)
{
    const BluezQt::ManagerPtr manager = sharedBluezManager();
    ASSERT_TRUE(spinUntil([&] {
        // Looked up again on each pass; a device the manager does not know never matches, even
        // when `connected` is false.
        const BluezQt::DevicePtr device = manager->deviceForAddress(address);
        return device && device->isConnected() == connected;
    }));
}

QDBusPendingCall AgentFixture::callAgent(const QString &method, const QVariantList &arguments)
{
    // The agent is addressed by this process's unique name on the system bus; its well-known name
    // is registered on the session bus.
    QDBusMessage message = QDBusMessage::createMethodCall(QDBusConnection::systemBus().baseService(),
                                                          QString::fromLatin1(BluetoothSystemAgent::AgentPath),
                                                          QStringLiteral("org.bluez.Agent1"), method);
    message.setArguments(arguments);
    return m_session.systemPeer().asyncCall(message);
}

QString AgentFixture::errorOf(QDBusPendingCall call)
{
    EXPECT_TRUE(spinUntil([&] { return call.isFinished(); }));
    return call.isError() ? call.error().name() : QString();
}

QString AgentFixture::ui(const QString &method, const QVariantList &arguments)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(QStringLiteral("com.vinta.Bluetooth"), QStringLiteral("/agent_ui"),
                                       QStringLiteral("ru.zyl.Talvor.StandIn.BluetoothUiControl"), method);
    message.setArguments(arguments);
    return errorOf(QDBusConnection::sessionBus().asyncCall(message));
}

std::vector<boost::json::array> AgentFixture::uiCalls(const std::string &member) const
{
    std::vector<boost::json::array> calls;
    for (const boost::json::object &record : m_ui->records()) {
        if (record.at("member").as_string() == member)
            calls.push_back(record.at("args").as_array());
    }
    return calls;
}

std::vector<boost::json::array> AgentFixture::waitForUiCalls(const std::string &member, std::size_t count) const
{
    std::vector<boost::json::array> calls;
    // `calls` lives outside the lambda so that the last reading serves both the failure text and
    // the result. After a timeout the test is marked failed but continues with the shorter list.
    EXPECT_TRUE(spinUntil([&] {
        calls = uiCalls(member);
        return calls.size() >= count;
    })) << member
        << ": " << calls.size() << " of " << count << " calls\n"
        << m_ui->log();
    return calls;
}

} // namespace BluetoothTests
