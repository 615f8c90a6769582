#include "BluetoothSystemAgentAdaptor.h"

#include "BluetoothSystemAgent.h"
#include "BusCaller.h"

#include <QMetaObject>

BluetoothSystemAgentAdaptor::BluetoothSystemAgentAdaptor(BluetoothSystemAgent *agent)
    : QDBusAbstractAdaptor(agent)
{
    setAutoRelaySignals(true);
}

void BluetoothSystemAgentAdaptor::pairWithDevice(const QString &address, const QDBusMessage &message)
{
    QMetaObject::invokeMethod(parent(), "pairWithDevice", Q_ARG(QString, address), Q_ARG(QString, message.service()));
}

void BluetoothSystemAgentAdaptor::cancelPairWithDevice(const QString &address, const QDBusMessage &message)
{
    QMetaObject::invokeMethod(parent(), "cancelPairWithDevice", Q_ARG(QString, address),
                              Q_ARG(QString, message.service()));
}

void BluetoothSystemAgentAdaptor::replyToAgentRequest(int requestId, int error, const QString &passkey,
                                                      const QDBusMessage &message)
{
    if (!callerOwnsName(message, QString::fromLatin1(BluetoothSystemAgent::UiService))) {
        refuseCaller(message, QStringLiteral("Only the Bluetooth user interface may answer agent requests"));
        return;
    }
    QMetaObject::invokeMethod(parent(), "replyToAgentRequest", Q_ARG(int, requestId), Q_ARG(int, error),
                              Q_ARG(QString, passkey));
}
