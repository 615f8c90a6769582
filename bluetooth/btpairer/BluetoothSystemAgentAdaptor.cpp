/*
 * Takes pairing calls from the session bus and hands them to the agent once the sender is
 * accepted. Starting and cancelling go through forSessionUser, which learns the caller's user
 * asynchronously, while an answer to a request is judged at once against the watched owner of the
 * user interface's name.
 */
#include "BluetoothSystemAgentAdaptor.h"

#include "BluetoothSystemAgent.h"
#include "BusCaller.h"

BluetoothSystemAgentAdaptor::BluetoothSystemAgentAdaptor(BluetoothSystemAgent *agent, QObject *object)
    : QDBusAbstractAdaptor(object)
    , m_agent(agent)
    , m_ui(QString::fromLatin1(BluetoothSystemAgent::UiService))
{
}

void BluetoothSystemAgentAdaptor::pairWithDevice(const QString &address, const QDBusMessage &message)
{
    // The lambda holds copies of the address and the sender's name, since it may run after this
    // slot has returned.
    forSessionUser(
        message, m_agent,
        [agent = m_agent, address, caller = message.service()] { agent->pairWithDevice(address, caller); },
        QStringLiteral("Only the session's user may pair devices"));
}

void BluetoothSystemAgentAdaptor::cancelPairWithDevice(const QString &address, const QDBusMessage &message)
{
    forSessionUser(
        message, m_agent,
        [agent = m_agent, address, caller = message.service()] { agent->cancelPairWithDevice(address, caller); },
        QStringLiteral("Only the session's user may cancel pairings"));
}

void BluetoothSystemAgentAdaptor::replyToAgentRequest(int requestId, int error, const QString &passkey,
                                                      const QDBusMessage &message)
{
    if (!m_ui.ownedBySenderOf(message)) {
        refuseCaller(message, QStringLiteral("Only the Bluetooth user interface may answer agent requests"));
        return;
    }
    // No delayed reply was set on this path, so Qt sends the empty reply when the slot returns.
    if (m_agent->replyToAgentRequest(requestId, error, passkey))
        return;
    warnAboutCaller(message.service(), "Unable to find Bluetooth request", QString::number(requestId));
    answerError(message, QDBusError::InvalidArgs, QStringLiteral("No Bluetooth request %1 is pending").arg(requestId));
}
