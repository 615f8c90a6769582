#pragma once

#include "NameOwnerWatch.h"

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>

class BluetoothObexSystemAgent;

/// The OBEX agent's interface "ru.talvoros.bluetoothobexagent" (ru.talvoros.bluetoothobexagent.xml)
/// on the session bus. Calls are taken only from the transfer user interface, the owner of
/// "com.vinta.obex": any other program could otherwise accept a file in the user's name.
class BluetoothObexSystemAgentAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ru.talvoros.bluetoothobexagent")

public:
    explicit BluetoothObexSystemAgentAdaptor(BluetoothObexSystemAgent *agent);

public slots:
    void replyToObexAgentRequest(const QString &transferPath, bool acceptFile, const QDBusMessage &message);
    void cancelTransfer(const QString &transferPath, const QDBusMessage &message);

private:
    bool admitted(const QDBusMessage &message);

    NameOwnerWatch m_ui;
};
