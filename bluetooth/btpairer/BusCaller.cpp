#include "BusCaller.h"

#include "common/DisplayText.h"
#include "common/LogRateLimit.h"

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
    warnAboutCaller(message.service(), "Refused", message.member());
    message.setDelayedReply(true);
    QDBusConnection::sessionBus().send(message.createErrorReply(QDBusError::AccessDenied, text));
}

QString shownText(const QString &text)
{
    return QString::fromStdString(Common::displayText(text.toStdString()));
}

void warnAboutCaller(const QString &caller, const char *what, const QString &callerText)
{
    static Common::LogRateLimit limit;
    const auto dropped = limit.admit(caller.toStdString());
    if (!dropped)
        return;
    QString line = QString::fromLatin1(what);
    if (!callerText.isNull())
        line += QLatin1Char(' ') + shownText(callerText);
    if (!caller.isEmpty())
        line += QStringLiteral(" from ") + caller;
    qWarning().noquote() << line + QString::fromStdString(Common::LogRateLimit::droppedNote(*dropped));
}
