#pragma once

#include <QDBusError>
#include <QDBusMessage>
#include <QString>
#include <functional>

class QObject;

/// Answers the message, a call on the session bus, with this error in place of its reply (nothing is
/// sent for a call that wants no reply).
void answerError(const QDBusMessage &message, QDBusError::ErrorType error, const QString &text);
/// Answers the message with org.freedesktop.DBus.Error.AccessDenied and this text.
void refuseCaller(const QDBusMessage &message, const QString &text);

/// Runs `admitted` for a call of the user this program runs as, or of root, and then answers it; any
/// other user's call is refused with `refusal` (AccessDenied). The user is asked of the bus without
/// waiting and kept per connection, so that the call is answered a moment later the first time. A
/// few calls at most wait for that answer, for all callers together; more get LimitsExceeded at once:
/// each holds what it brought, and a handler that held calls waiting for the bus while the calls behind
/// them pile up would leave libdbus at its cap. Nothing runs when `context` has gone by then.
void forSessionUser(const QDBusMessage &message, QObject *context, std::function<void()> admitted,
                    const QString &refusal);

/// Text that a caller or a remote device chose, as a log line may show it: escaped and cut
/// (Common::displayText). Write it with QDebug's noquote(), or its escapes are escaped again.
QString shownText(const QString &text);

/// Writes a warning that a bus caller (its unique name) caused, followed by text the caller chose:
/// the text is escaped and cut, and each user gets a few such lines a minute in the whole program,
/// so that no session client can fill the log, however often it reconnects. The caller's user is
/// asked of the bus without waiting: the first line of a connection is written once the bus answered.
void warnAboutCaller(const QString &caller, const char *what, const QString &callerText = QString());
