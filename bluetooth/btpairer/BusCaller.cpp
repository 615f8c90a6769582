#include "BusCaller.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLoggingCategory>
#include <caller/QtBusCallers.h>
#include <caller/QtCallerLog.h>

bool callerOwnsName(const QDBusMessage &message, const QString &name)
{
    const QDBusReply<QString> owner = QDBusConnection::sessionBus().interface()->serviceOwner(name);
    return owner.isValid() && owner.value() == message.service();
}

void answerError(const QDBusMessage &message, QDBusError::ErrorType error, const QString &text)
{
    message.setDelayedReply(true);
    QDBusConnection::sessionBus().send(message.createErrorReply(error, text));
}

void refuseCaller(const QDBusMessage &message, const QString &text)
{
    warnAboutCaller(message.service(), "Refused", message.member());
    answerError(message, QDBusError::AccessDenied, text);
}

QString shownText(const QString &text)
{
    return Caller::shownText(text);
}

void warnAboutCaller(const QString &caller, const char *what, const QString &callerText)
{
    // Lines are counted per user: a client that reconnects gets a new unique name, not new lines.
    static Caller::QtBusCallers callers(QDBusConnection::sessionBus());
    std::optional<uid_t> user;
    if (!caller.isEmpty()) {
        const Caller::Identity identity = callers.identifyNow(caller);
        if (identity.credentials.uid != Caller::InvalidUid)
            user = identity.credentials.uid;
    }
    QString line = QString::fromLatin1(what);
    if (!callerText.isNull())
        line += QLatin1Char(' ') + shownText(callerText);
    if (!caller.isEmpty())
        line += QStringLiteral(" from ") + caller;
    Caller::warnAboutCaller(*QLoggingCategory::defaultCategory(), user, line);
}
