#include "QABridge.h"

#include "ITransportClient.h"
#include "InvokeByName.h"
#include "LogRedaction.h"
#include "TCPSocketServer.h"
#include "TalvorBridgePlatform.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

QVariantList toValues(const QJsonArray &array)
{
    // Every JSON number counts as a double, whole ones too, so that it meets a slot's double.
    QVariantList values;
    for (const QJsonValue &value : array) {
        if (value.isNull())
            values.append(QVariant());
        else if (value.isDouble())
            values.append(value.toDouble());
        else
            values.append(value.toVariant());
    }
    return values;
}

} // namespace

QABridge::QABridge(QObject *parent, quint16 port, int forwardTimeoutMs, const QString &driverSocket,
                   const DeviceSetup &setup)
    : QObject(parent)
    , m_platform(new TalvorBridgePlatform(
          this, forwardTimeoutMs,
          driverSocket.isEmpty() ? QString::fromLatin1(TalvorBridgePlatform::DriverSocket) : driverSocket, setup))
    , m_server(new TCPSocketServer(port, this))
{
    qDebug() << Q_FUNC_INFO << "Version:" << Version;
    qRegisterMetaType<ITransportClient *>("ITransportClient*");
    qRegisterMetaType<ITransportServer *>("ITransportServer*");
    connect(m_server, &ITransportServer::commandReceived, this, &QABridge::processCommand);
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

void QABridge::processCommand(ITransportClient *client, const QByteArray &message)
{
    qDebug() << Q_FUNC_INFO << client << LogRedaction::redacted(message).constData();
    QJsonObject object = QJsonDocument::fromJson(message).object();
    if (object.contains(QLatin1String("status")) && object.contains(QLatin1String("value"))) {
        m_platform->appReply(client, message);
        return;
    }
    if (object.contains(QLatin1String("appConnect"))) {
        processAppConnectCommand(client, object.value(QLatin1String("appConnect")).toObject());
        return;
    }
    if (object.value(QLatin1String("cmd")).toVariant().toString() != QLatin1String("action") ||
        !object.contains(QLatin1String("action")))
        return;

    QString action = object.value(QLatin1String("action")).toVariant().toString();
    QByteArray forwarded = message;
    if (action.startsWith(QLatin1String("mobile:"))) {
        action = action.mid(7).trimmed();
        object.insert(QLatin1String("action"), action);
        forwarded = QJsonDocument(object).toJson(QJsonDocument::Compact);
    }
    const QVariantList params = toValues(object.value(QLatin1String("params")).toArray());
    if (processAppiumCommand(client, action, params))
        return;
    qDebug() << Q_FUNC_INFO << "Forwarding appium command to app:" << client;
    QMetaObject::invokeMethod(m_platform, "forwardToApp", Qt::DirectConnection, Q_ARG(ITransportClient *, client),
                              Q_ARG(QByteArray, forwarded));
}

void QABridge::processAppConnectCommand(ITransportClient *client, const QJsonObject &object)
{
    qDebug() << Q_FUNC_INFO << client << object;
    m_platform->appConnect(client, object.value(QLatin1String("appName")).toString());
}

bool QABridge::processAppiumCommand(ITransportClient *client, const QString &action, const QVariantList &params)
{
    const QByteArray slot = action.toUtf8() + "Command";
    qDebug().noquote() << Q_FUNC_INFO << client
                       << QString::fromUtf8(slot) + "(" + LogRedaction::parameters(action, params) + ")";
    return invokeByName(client, m_platform, slot, params);
}
