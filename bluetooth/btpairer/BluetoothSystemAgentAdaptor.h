#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>

class BluetoothSystemAgent;

/// The pairing agent's interface "ru.talvoros.btpairer" (ru.talvoros.btpairer.xml) on the session
/// bus. Answers to
/// requests are taken only from the Bluetooth user interface, the owner of "com.vinta.Bluetooth":
/// any other program could otherwise accept a pairing in the user's name.
class BluetoothSystemAgentAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ru.talvoros.btpairer")

public:
    explicit BluetoothSystemAgentAdaptor(BluetoothSystemAgent *agent);

public slots:
    void pairWithDevice(const QString &address, const QDBusMessage &message);
    void cancelPairWithDevice(const QString &address, const QDBusMessage &message);
    void replyToAgentRequest(int requestId, int error, const QString &passkey, const QDBusMessage &message);
};
