#include "talvorapp/MceHandler.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>

MceHandler::MceHandler(QObject *parent)
    : QObject(parent)
{
}

void MceHandler::stopPreventBlank()
{
    const QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(Service), QString::fromLatin1(RequestPath),
                                       QString::fromLatin1(RequestInterface), QString::fromLatin1(CancelBlankingPause));
    QDBusConnection::systemBus().asyncCall(call);
}
