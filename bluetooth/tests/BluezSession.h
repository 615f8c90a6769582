#pragma once

#include "support/DconfSession.h"
#include "support/PrivateBus.h"
#include "support/Process.h"
#include "support/TempDir.h"

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <filesystem>
#include <memory>

namespace BluetoothTests {

inline const QString AdapterInterface = QStringLiteral("org.bluez.Adapter1");

/// How many times a dbusmock on this connection logged a call of the method on the object (-1 when
/// it cannot tell).
int mockCalls(const QDBusConnection &connection, const QString &service, const QString &path, const QString &method);

/// The OBEX daemon's mock (tests/bluez5_obex_agents.py) on the session bus, reached through the
/// process's session connection, so that the code under test hears of new objects before the reply.
namespace ObexMock {
QVariantList call(const QString &method, const QVariantList &arguments);
/// Calls the agent as the OBEX daemon does, from the connection that owns "org.bluez.obex" (its mock
/// passes the call on): AuthorizePush with the transfer, Cancel and Release without one. The pending
/// call ends with the agent's answer.
QDBusPendingCall callAgent(const QString &agent, const QString &method, const QString &transfer = QString());
/// Sets the transfer's status and byte count and announces the change.
void setTransfer(const QString &transfer, const QString &status, quint64 transferred);
/// Adds a session of the device receiving into the root folder and a transfer of the file in the given
/// status; returns the transfer path.
QString addPush(const QString &address, const QString &root, const QString &name, const QString &type, quint64 size,
                const QString &status = QStringLiteral("queued"));
/// A push of the file from the device into the root folder: adds it (addPush) and asks the agent at
/// `agent` (a bus name), as the OBEX daemon does. Returns the transfer path and the daemon's request.
QPair<QString, QDBusPendingCall> push(const QString &agent, const QString &address, const QString &root,
                                      const QString &name, const QString &type, quint64 size,
                                      const QString &status = QStringLiteral("queued"));
} // namespace ObexMock

/// The Bluetooth side of the device as the agents see it, made once per test process (Qt keeps its
/// first buses): a private system bus where dbusmock's bluez5 template plays the daemon, and a
/// private session bus with Debian's dconf service.
class BluezSession {
public:
    static BluezSession &get();

    TestSupport::DconfSession &dconf() { return m_dconf; }
    const std::string &systemBus() const { return m_system.address(); }
    const std::string &sessionBus() const { return m_dconf.busAddress(); }

    /// Starts the daemon afresh, without adapters; a running one leaves the bus first.
    void startBluez();
    void stopBluez();

    /// Adds adapter "/org/bluez/<name>" with the alias (empty for an unnamed adapter), powered.
    QString addAdapter(const QString &name, const QString &alias = QStringLiteral("Laptop"));
    void removeAdapter(const QString &name);
    /// Adds an unpaired, disconnected device below the adapter and returns its object path.
    QString addDevice(const QString &adapter, const QString &address, const QString &name);
    void connectDevice(const QString &adapter, const QString &address);
    void disconnectDevice(const QString &adapter, const QString &address);
    void pairDevice(const QString &adapter, const QString &address);
    void setProperty(const QString &path, const QString &interface, const QString &name, const QVariant &value);
    QVariant property(const QString &path, const QString &interface, const QString &name);
    /// The arguments of each logged call of a method of "/org/bluez" (the agent manager).
    QList<QVariantList> agentManagerCalls(const QString &method);

    /// A connection of its own to the system bus, as another program has it.
    QDBusConnection systemPeer() const;

private:
    BluezSession();
    QVariantList mock(const QString &path, const QString &method, const QVariantList &arguments);

    TestSupport::DconfSession m_dconf;
    TestSupport::PrivateBus m_system{"bluez-system"};
    TestSupport::TempDir m_logs{"bluez-mock"};
    std::filesystem::path m_log = m_logs / "bluez.log";
    std::unique_ptr<TestSupport::Process> m_bluez;
};

} // namespace BluetoothTests
