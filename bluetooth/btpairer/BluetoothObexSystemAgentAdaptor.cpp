/*
 * Lets the transfer user interface answer and cancel pushes over the session bus. Both slots first
 * pass the message through admitted() and then forward the call to the agent, which is the
 * adaptor's parent.
 */
#include "BluetoothObexSystemAgentAdaptor.h"

#include "BluetoothObexSystemAgent.h"
#include "BusCaller.h"

#include <QMetaObject>

BluetoothObexSystemAgentAdaptor::BluetoothObexSystemAgentAdaptor(BluetoothObexSystemAgent *agent)
    : QDBusAbstractAdaptor(agent)
    , m_ui(QString::fromLatin1(BluetoothObexSystemAgent::UiService))
{
    setAutoRelaySignals(true);
}

void BluetoothObexSystemAgentAdaptor::replyToObexAgentRequest(const QString &transferPath, bool acceptFile,
                                                              const QDBusMessage &message)
{
    if (!admitted(message))
        return;
    // Looked up by name at run time, so the agent's method has to stay invokable under this name
    // and with these argument types.
    QMetaObject::invokeMethod(parent(), "replyToObexAgentRequest", Q_ARG(QString, transferPath),
                              Q_ARG(bool, acceptFile));
}

void BluetoothObexSystemAgentAdaptor::cancelTransfer(const QString &transferPath, const QDBusMessage &message)
{
    if (!admitted(message))
        return;
    QMetaObject::invokeMethod(parent(), "cancelTransfer", Q_ARG(QString, transferPath));
}

bool BluetoothObexSystemAgentAdaptor::admitted(const QDBusMessage &message)
{
    // Checked against the sender of each message, so a new owner of the name needs no reconnection
    // here.
    if (m_ui.ownedBySenderOf(message))
        return true;
    refuseCaller(message, QStringLiteral("Only the OBEX transfer user interface may answer push requests"));
    return false;
}
