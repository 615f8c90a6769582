#include "BusCaller.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QLoggingCategory>
#include <caller/QtBusCallers.h>
#include <caller/QtCallerLog.h>

namespace {

Caller::QtBusCallers &sessionCallers()
{
    return Caller::QtBusCallers::of(QDBusConnection::sessionBus());
}

} // namespace

void answerError(const QDBusMessage &message, QDBusError::ErrorType error, const QString &text)
{
    message.setDelayedReply(true);
    if (message.isReplyRequired())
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
    QString line = QString::fromLatin1(what);
    if (!callerText.isNull())
        line += QLatin1Char(' ') + shownText(callerText);
    if (caller.isEmpty()) {
        Caller::warnAboutCaller(*QLoggingCategory::defaultCategory(), std::nullopt, line);
        return;
    }
    line += QStringLiteral(" from ") + caller;
    // Lines are counted per user: a client that reconnects gets a new unique name, not new lines.
    sessionCallers().identify(caller, QCoreApplication::instance(), [line](const Caller::Identity &identity) {
        const uid_t user = identity.credentials.uid;
        Caller::warnAboutCaller(*QLoggingCategory::defaultCategory(),
                                user != Caller::InvalidUid ? std::optional<uid_t>(user) : std::nullopt, line);
    });
}
