/*
 * Answers, refuses and logs session-bus calls on behalf of the adaptors. Both the user check and
 * the log lines rest on sessionCallers(), which finds out the user behind a bus name and reports
 * it through a callback, so work continues there and not in the calling slot. A refusal is logged
 * as well as answered, and the number of calls waiting for their user is shared by the whole
 * program.
 */
#include "BusCaller.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QLoggingCategory>
#include <QPointer>
#include <caller/QtBusCallers.h>
#include <caller/QtCallerLog.h>
#include <unistd.h>

namespace {

Caller::QtBusCallers &sessionCallers()
{
    return Caller::QtBusCallers::of(QDBusConnection::sessionBus());
}

/// The calls that wait for their caller's user, and how many of them may.
int waitingForUser = 0;
constexpr int MaxWaitingForUser = 8;

} // namespace

void answerError(const QDBusMessage &message, QDBusError::ErrorType error, const QString &text)
{
    // Marking the reply as delayed keeps Qt from sending its own reply when the slot returns, so
    // the error stays the only answer.
    message.setDelayedReply(true);
    if (message.isReplyRequired())
        QDBusConnection::sessionBus().send(message.createErrorReply(error, text));
}

void refuseCaller(const QDBusMessage &message, const QString &text)
{
    warnAboutCaller(message.service(), "Refused", message.member());
    answerError(message, QDBusError::AccessDenied, text);
}

void forSessionUser(const QDBusMessage &message, QObject *context, std::function<void()> admitted,
                    const QString &refusal)
{
    // Tested before the count is raised: with 8 calls waiting, the ninth is turned away and leaves
    // the count at 8.
    if (waitingForUser >= MaxWaitingForUser) {
        warnAboutCaller(message.service(), "Too many calls wait for their caller's user:", message.member());
        answerError(message, QDBusError::LimitsExceeded, QStringLiteral("Too many calls wait to be answered"));
        return;
    }
    message.setDelayedReply(true);
    // Raised before identify, so that the count stays right even if the callback runs before
    // identify returns.
    ++waitingForUser;
    // The application keeps the count right however early the context goes.
    sessionCallers().identify(message, QCoreApplication::instance(),
                              [message, context = QPointer<QObject>(context), admitted = std::move(admitted),
                               refusal](const Caller::Identity &identity) {
                                  // Lowered ahead of the early returns below, or a vanished
                                  // context or a refused user would use up a place for good.
                                  --waitingForUser;
                                  if (!context)
                                      return;
                                  const uid_t user = identity.credentials.uid;
                                  // In a program running as user 1000, callers with uid 1000 or 0
                                  // pass and uid 1001 is refused.
                                  if (user != ::getuid() && user != 0) {
                                      refuseCaller(message, refusal);
                                      return;
                                  }
                                  admitted();
                                  if (message.isReplyRequired())
                                      QDBusConnection::sessionBus().send(message.createReply());
                              });
}

QString shownText(const QString &text)
{
    return Caller::shownText(text);
}

void warnAboutCaller(const QString &caller, const char *what, const QString &callerText)
{
    QString line = QString::fromLatin1(what);
    // The default argument is a null string and adds nothing; an empty but non-null text still
    // goes through shownText.
    if (!callerText.isNull())
        line += QLatin1Char(' ') + shownText(callerText);
    // Without a bus name there is nobody to look up, so the line is written at once and counted
    // under no user.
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
