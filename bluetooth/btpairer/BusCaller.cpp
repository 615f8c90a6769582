#include "BusCaller.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDebug>

bool callerOwnsName(const QDBusMessage &message, const QString &name)
{
    const QDBusReply<QString> owner = QDBusConnection::sessionBus().interface()->serviceOwner(name);
    return owner.isValid() && owner.value() == message.service();
}

void refuseCaller(const QDBusMessage &message, const QString &text)
{
    qWarning() << "Refused" << message.member() << "from" << message.service();
    message.setDelayedReply(true);
    QDBusConnection::sessionBus().send(message.createErrorReply(QDBusError::AccessDenied, text));
}
