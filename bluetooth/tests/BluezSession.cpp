/*
 * Points this process's system bus at a bus of the test's own, runs a python-dbusmock Bluetooth
 * daemon on it and steers that daemon through D-Bus calls. BluezSession::get() has to come before
 * the first use of QDBusConnection::systemBus(), and startBluez() before any call that reaches the
 * daemon. The daemon can be restarted while the bus stays, which clears its devices and its log of
 * calls. Commands go out over a connection separate from the one the tested code uses. ObexMock
 * does the like for file transfers, on the session bus.
 */
#include "BluezSession.h"

#include "support/BusNames.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QStringList>
#include <cstdlib>
#include <stdexcept>

namespace BluetoothTests {

namespace {

const QString BluezService = QStringLiteral("org.bluez");
const QString MockInterface = QStringLiteral("org.bluez.Mock");

// Blocks until the mock answers and turns a D-Bus error into an exception, so a failed set-up step
// stops the test there and not at a later, puzzling expectation. It must not be used for calls
// that need this thread's event loop to be answered.
QDBusMessage callChecked(const QDBusConnection &connection, const QDBusMessage &message)
{
    const QDBusMessage reply = connection.call(message);
    if (reply.type() == QDBusMessage::ErrorMessage)
        throw std::runtime_error(
            ("the Bluetooth mock refused " + message.member() + ": " + reply.errorMessage()).toStdString());
    return reply;
}

} // namespace

// Returns how often the mock object received the method, or -1 if it could not be asked. That
// keeps "no mock there" apart from a true count of 0.
int mockCalls(const QDBusConnection &connection, const QString &service, const QString &path, const QString &method)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Mock"),
                                                          QStringLiteral("GetMethodCalls"));
    message.setArguments({method});
    const QDBusMessage reply = connection.call(message);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return -1;
    const QDBusArgument calls = reply.arguments().value(0).value<QDBusArgument>();
    int count = 0;
    calls.beginArray();
    while (!calls.atEnd()) {
        QVariant entry;
        // Each entry is taken out whole, since only the number matters. The extraction is also
        // what moves the reader on; without it atEnd() would never become true.
        calls >> entry;
        ++count;
    }
    calls.endArray();
    return count;
}

namespace ObexMock {

QVariantList call(const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.bluez.obex"), QStringLiteral("/"),
                                                          QStringLiteral("org.bluez.obex.Mock"), method);
    message.setArguments(arguments);
    return callChecked(QDBusConnection::sessionBus(), message).arguments();
}

void setTransfer(const QString &transfer, const QString &status, quint64 transferred)
{
    // The explicit type makes the value travel as an unsigned 64-bit number.
    QVariantMap changes{{QStringLiteral("Transferred"), QVariant::fromValue<qulonglong>(transferred)}};
    call(QStringLiteral("SetTransfer"), {QVariant::fromValue(QDBusObjectPath(transfer)), status, changes});
}

// Asynchronous because an agent living in this process can answer only while its event loop runs.
QDBusPendingCall callAgent(const QString &agent, const QString &method, const QString &transfer)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(QStringLiteral("org.bluez.obex"), QStringLiteral("/"),
                                       QStringLiteral("org.bluez.obex.Mock"), QStringLiteral("CallAgent"));
    // A null transfer means a method without arguments. An empty string that is not null would
    // still be passed as one argument.
    message.setArguments({agent, method, transfer.isNull() ? QStringList() : QStringList{transfer}});
    return QDBusConnection::sessionBus().asyncCall(message);
}

QString addPush(const QString &address, const QString &root, const QString &name, const QString &type, quint64 size,
                const QString &status)
{
    // A transfer belongs to a session, so the session is created first and its path handed to the
    // second call. The returned path is the transfer's.
    const QString session =
        call(QStringLiteral("AddPushSession"), {address, root}).value(0).value<QDBusObjectPath>().path();
    return call(QStringLiteral("AddPushTransfer"), {QVariant::fromValue(QDBusObjectPath(session)), name, type,
                                                    QVariant::fromValue<qulonglong>(size), status})
        .value(0)
        .value<QDBusObjectPath>()
        .path();
}

QPair<QString, QDBusPendingCall> push(const QString &agent, const QString &address, const QString &root,
                                      const QString &name, const QString &type, quint64 size, const QString &status)
{
    // The transfer must exist before the agent is asked, because AuthorizePush carries nothing but
    // its path.
    const QString transfer = addPush(address, root, name, type, size, status);
    return {transfer, callAgent(agent, QStringLiteral("AuthorizePush"), transfer)};
}

} // namespace ObexMock

// One session serves the whole test process and is created at the first call.
BluezSession &BluezSession::get()
{
    static BluezSession session;
    return session;
}

BluezSession::BluezSession()
{
    // Qt looks the address up when it first opens the system bus; a later change would not move a
    // connection that is already open.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", m_system.address().c_str(), 1);
}

void BluezSession::startBluez()
{
    // Ends a daemon that is still running, so a second call is a restart with empty state and the
    // bus name has one owner.
    stopBluez();
    m_bluez = std::make_unique<TestSupport::Process>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", BLUEZ_TEST_TEMPLATE},
        TestSupport::Process::Options{}, m_log.string(), m_log.string());
    // The process exists before it has claimed its name, and a call sent in between would fail.
    if (!TestSupport::waitForNameOwner(m_system.address(), BluezService.toStdString()))
        throw std::runtime_error("the Bluetooth daemon mock did not start");
}

void BluezSession::stopBluez()
{
    // Does nothing if no daemon is running, so it may be called twice in a row.
    m_bluez.reset();
}

QDBusConnection BluezSession::systemPeer() const
{
    // Qt returns the existing connection when the name is already in use, so only the first call
    // really connects.
    return QDBusConnection::connectToBus(QString::fromStdString(m_system.address()), QStringLiteral("bluez-peer"));
}

// Runs one of the mock's own control methods on the object at `path` and throws if the mock
// answers with an error.
QVariantList BluezSession::mock(const QString &path, const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(BluezService, path, MockInterface, method);
    message.setArguments(arguments);
    return callChecked(systemPeer(), message).arguments();
}

QString BluezSession::addAdapter(const QString &name, const QString &alias)
{
    return mock(QStringLiteral("/"), QStringLiteral("AddAdapter"), {name, alias}).value(0).toString();
}

void BluezSession::removeAdapter(const QString &name)
{
    mock(QStringLiteral("/"), QStringLiteral("RemoveAdapter"), {name});
}

QString BluezSession::addDevice(const QString &adapter, const QString &address, const QString &name)
{
    return mock(QStringLiteral("/"), QStringLiteral("AddDevice"), {adapter, address, name}).value(0).toString();
}

void BluezSession::connectDevice(const QString &adapter, const QString &address)
{
    mock(QStringLiteral("/"), QStringLiteral("ConnectDevice"), {adapter, address});
}

void BluezSession::disconnectDevice(const QString &adapter, const QString &address)
{
    mock(QStringLiteral("/"), QStringLiteral("DisconnectDevice"), {adapter, address});
}

void BluezSession::pairDevice(const QString &adapter, const QString &address)
{
    mock(QStringLiteral("/"), QStringLiteral("PairDevice"), {adapter, address, 5898764});
}

void BluezSession::setProperty(const QString &path, const QString &interface, const QString &name,
                               const QVariant &value)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        BluezService, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    // Set expects a variant as its third argument. Without the QDBusVariant wrapper a bool would
    // be sent as a plain bool, and the signature would not match.
    message.setArguments({interface, name, QVariant::fromValue(QDBusVariant(value))});
    callChecked(systemPeer(), message);
}

QVariant BluezSession::property(const QString &path, const QString &interface, const QString &name)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        BluezService, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message.setArguments({interface, name});
    // Get returns the value inside a D-Bus variant, so it is unwrapped here to give callers the
    // plain value.
    return callChecked(systemPeer(), message).arguments().value(0).value<QDBusVariant>().variant();
}

// Returns the arguments of every call of `method` on /org/bluez since the daemon started, one list
// per call. A restart begins again with none.
QList<QVariantList> BluezSession::agentManagerCalls(const QString &method)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(BluezService, QStringLiteral("/org/bluez"),
                                       QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetMethodCalls"));
    message.setArguments({method});
    const QDBusArgument calls = callChecked(systemPeer(), message).arguments().value(0).value<QDBusArgument>();
    QList<QVariantList> result;
    calls.beginArray();
    while (!calls.atEnd()) {
        quint64 timestamp = 0;
        QVariantList arguments;
        calls.beginStructure();
        // The time is not used, but the fields of a structure must be read in order, so it has to
        // be taken out before the arguments.
        calls >> timestamp;
        calls.beginArray();
        // atEnd() refers to the innermost open container: here it ends with the arguments of one
        // call, in the outer loop with the list of calls. Each begin therefore needs its matching
        // end before the outer loop goes on.
        while (!calls.atEnd()) {
            QDBusVariant argument;
            calls >> argument;
            arguments.append(argument.variant());
        }
        calls.endArray();
        calls.endStructure();
        result.append(arguments);
    }
    calls.endArray();
    return result;
}

} // namespace BluetoothTests
