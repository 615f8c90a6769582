#pragma once

#include "NameOwnerWatch.h"

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>

class BluetoothSystemAgent;

/// The pairing agent's interface "ru.talvoros.btpairer" (ru.talvoros.btpairer.xml) on the session
/// bus. Answers to requests are taken only from the Bluetooth user interface, the owner of
/// "com.vinta.Bluetooth": any other program could otherwise accept a pairing in the user's name.
/// Pairings are started and cancelled for the programs of the session's user (and root) only: another
/// user's would put the user interface's question before this user.
/// The interface sits on an object of its own, not on the agent: the Bluetooth daemon's system-bus
/// connection exports the agent with every adaptor it has, and there this interface would compare
/// system-bus callers with session-bus names and answer them on the session bus, that is never.
class BluetoothSystemAgentAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ru.talvoros.btpairer")

public:
    /// Serves the agent on `object`, which is to be registered on the session bus.
    BluetoothSystemAgentAdaptor(BluetoothSystemAgent *agent, QObject *object);

public slots:
    void pairWithDevice(const QString &address, const QDBusMessage &message);
    void cancelPairWithDevice(const QString &address, const QDBusMessage &message);
    /// A request id that is not pending is answered InvalidArgs.
    void replyToAgentRequest(int requestId, int error, const QString &passkey, const QDBusMessage &message);

private:
    BluetoothSystemAgent *m_agent;
    NameOwnerWatch m_ui;
};
