#include "LinuxBridgePlatform.h"

#include <QDebug>

LinuxBridgePlatform::LinuxBridgePlatform(QObject *parent, int forwardTimeoutMs)
    : GenericBridgePlatform(parent, forwardTimeoutMs)
{
    qDebug() << "LinuxBridgePlatform::LinuxBridgePlatform(QObject*)";
}

bool LinuxBridgePlatform::lauchAppPlatform(ITransportClient *socket)
{
    qDebug() << Q_FUNC_INFO << socket;
    return false;
}

bool LinuxBridgePlatform::lauchAppStandalone(ITransportClient *socket, const QString &program,
                                             const QStringList &arguments)
{
    qDebug() << Q_FUNC_INFO << socket << program << arguments;
    return false;
}
