/*
 * Connects the command server to the platform: each message that the server reports is classified
 * once and then goes to the platform as a reply, an announcement or a command, or is dropped. A
 * command is first tried as a slot of the platform, and only when that fails is it forwarded to
 * the application. Lost clients take the same way from the server to the platform. The server is
 * started apart from construction, when the signals are already connected.
 */
#include "QABridge.h"

#include "ITransportClient.h"
#include "InvokeByName.h"
#include "LogRedaction.h"
#include "MessageRouting.h"
#include "TCPSocketServer.h"
#include "TalvorBridgePlatform.h"

#include <QDebug>
#include <QJsonDocument>

// Members are initialised in the order of their declaration, so the budget exists before the
// platform and the server, which share it.
QABridge::QABridge(QObject *parent, quint16 port, int forwardTimeoutMs, const QString &driverSocket,
                   const DeviceSetup &setup, const TransportLimits &limits)
    : QObject(parent)
    , m_budget(std::make_shared<TransportBudget>(limits))
    , m_platform(new TalvorBridgePlatform(
          this, forwardTimeoutMs,
          driverSocket.isEmpty() ? QString::fromLatin1(TalvorBridgePlatform::DriverSocket) : driverSocket, setup,
          m_budget))
    , m_server(new TCPSocketServer(port, this, m_budget))
{
    qDebug() << Q_FUNC_INFO << "Version:" << Version;
    // Registered under these names so that the pointer types can be found by name, as queued
    // signals and calls by method name need.
    qRegisterMetaType<ITransportClient *>("ITransportClient*");
    qRegisterMetaType<ITransportServer *>("ITransportServer*");
    connect(m_server, &ITransportServer::commandReceived, this, &QABridge::processMessage);
    connect(m_server, &ITransportServer::clientLost, this, &QABridge::removeClient);
}

quint16 QABridge::commandPort() const
{
    return m_server->serverPort();
}

void QABridge::start()
{
    qDebug() << Q_FUNC_INFO;
    m_server->start();
}

void QABridge::removeClient(ITransportClient *client)
{
    qDebug() << Q_FUNC_INFO << client;
    m_platform->removeClient(client);
}

// A reply is passed on as the raw bytes received, while a command uses the action, parameters and
// forwarded form that the route worked out.
void QABridge::processMessage(ITransportClient *client, const QByteArray &message, const QJsonDocument &document)
{
    // The transport logged the message as it arrived (redacted): only its size here.
    qDebug() << Q_FUNC_INFO << client << message.size() << "bytes";
    const MessageRouting::Route route = MessageRouting::route(message, document);
    switch (route.kind) {
    case MessageRouting::Kind::Reply:
        m_platform->appReply(client, message);
        return;
    case MessageRouting::Kind::Announcement:
        processAppConnectCommand(client, route.announcement);
        return;
    case MessageRouting::Kind::Ignored:
        return;
    case MessageRouting::Kind::Command:
        break;
    }
    if (processAppiumCommand(client, route.action, route.params))
        return;
    qDebug() << Q_FUNC_INFO << "Forwarding appium command to app:" << client;
    // The direct connection runs the slot within this call, so the client pointer is used before
    // control returns to the transport.
    QMetaObject::invokeMethod(m_platform, "forwardToApp", Qt::DirectConnection, Q_ARG(ITransportClient *, client),
                              Q_ARG(QByteArray, route.forwarded));
}

void QABridge::processAppConnectCommand(ITransportClient *client, const QJsonObject &object)
{
    // The rest of the object is the driver's, and no business of the log; the platform logs the name.
    qDebug() << Q_FUNC_INFO << client << object.size() << "members";
    // A missing appName, or one that is not a string, arrives at the platform as an empty string.
    m_platform->appConnect(client, object.value(QLatin1String("appName")).toString());
}

bool QABridge::processAppiumCommand(ITransportClient *client, const QString &action, const QVariantList &params)
{
    // The action "click", for example, looks for the slot "clickCommand". A false result makes
    // processMessage() forward the command instead.
    const QByteArray slot = action.toUtf8() + "Command";
    qDebug().noquote() << Q_FUNC_INFO << client
                       << QString::fromUtf8(slot) + "(" + LogRedaction::parameters(action, params) + ")";
    return invokeByName(client, m_platform, slot, params);
}
