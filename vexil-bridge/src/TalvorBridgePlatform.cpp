#include "TalvorBridgePlatform.h"

#include "FirstUserSession.h"
#include "ITransportClient.h"
#include "LocalSocketServer.h"
#include "LoginUserData.h"
#include "QABridge.h"
#include "QAScreenRecorder.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace {

const QString Login1Service = QStringLiteral("org.freedesktop.login1");
const QString Login1Path = QStringLiteral("/org/freedesktop/login1");
const QString Login1Manager = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

TalvorBridgePlatform::TalvorBridgePlatform(QObject *parent, int forwardTimeoutMs, const QString &driverSocket)
    : LinuxBridgePlatform(parent, forwardTimeoutMs)
    , localServer(new LocalSocketServer(driverSocket, this))
{
    qDebug() << "TalvorBridgePlatform::TalvorBridgePlatform(QObject*)";
    LoginUserData::registerMetaType();
    followLoggedInUser();
    connect(localServer, &ITransportServer::commandReceived, this, &TalvorBridgePlatform::processDriverMessage);
    if (bridge)
        connect(localServer, &ITransportServer::clientLost, bridge, &QABridge::removeClient);
    QTimer::singleShot(0, localServer, &LocalSocketServer::start);
}

void TalvorBridgePlatform::followLoggedInUser()
{
    QDBusConnection system = QDBusConnection::systemBus();
    if (!system.isConnected() || !system.interface()->isServiceRegistered(Login1Service).value())
        return;
    const QDBusMessage call =
        QDBusMessage::createMethodCall(Login1Service, Login1Path, Login1Manager, QStringLiteral("ListUsers"));
    const QDBusReply<QList<LoginUserData>> reply = system.call(call);
    const QList<LoginUserData> users = reply.value();
    if (!reply.isValid()) {
        qWarning() << Q_FUNC_INFO << "Error getting list of users:" << reply.error().message();
    } else if (users.isEmpty()) {
        qWarning() << Q_FUNC_INFO << "Empty user list received";
    } else {
        const LoginUserData &first = users.first();
        qDebug() << Q_FUNC_INFO << first.id << first.name << first.path.path();
        userNew(first.id, first.path);
    }
    system.connect(Login1Service, Login1Path, Login1Manager, QStringLiteral("UserNew"), this,
                   SLOT(userNew(uint, QDBusObjectPath)));
}

void TalvorBridgePlatform::userNew(uint userId, const QDBusObjectPath &userPath)
{
    qDebug() << Q_FUNC_INFO << userId << userPath.path();
    useUserSession(userId);
}

void TalvorBridgePlatform::processDriverMessage(ITransportClient *client, const QByteArray &message)
{
    // Every local user may connect here, and commands run with the bridge's rights: drivers only
    // announce themselves and reply.
    if (QJsonDocument::fromJson(message).object().contains(QLatin1String("cmd"))) {
        qWarning() << Q_FUNC_INFO << "Refusing a command from the driver socket of" << client;
        return;
    }
    if (bridge)
        bridge->processCommand(client, message);
}

QAScreenRecorder *TalvorBridgePlatform::screenRecorder()
{
    if (!recorder)
        recorder = new QAScreenRecorder(this);
    return recorder;
}

void TalvorBridgePlatform::startRecordingScreenCommand(ITransportClient *socket, const QVariant &arguments)
{
    qDebug() << Q_FUNC_INFO << socket << arguments;
    QAScreenRecorder *screen = screenRecorder();
    screen->setScale(0.8);
    if (screen->start())
        socketReply(socket, QStringLiteral("started"));
    else
        socketReply(socket, QStringLiteral("error"), 1);
}

void TalvorBridgePlatform::stopRecordingScreenCommand(ITransportClient *socket, const QVariant &arguments)
{
    qDebug() << Q_FUNC_INFO << socket << arguments;
    QAScreenRecorder *screen = screenRecorder();
    if (screen->stop())
        socketReply(socket, screen->fileName());
    else
        socketReply(socket, QStringLiteral("error"), 1);
}
