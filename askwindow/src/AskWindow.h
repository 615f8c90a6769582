#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QLoggingCategory>
#include <QMap>
#include <QStringList>
#include <QVariantMap>
#include <functional>

Q_DECLARE_LOGGING_CATEGORY(askWindowLog)

/// Permission class name to the permission texts of that class, D-Bus "a{sas}".
using PermissionClassMap = QMap<QString, QStringList>;
Q_DECLARE_METATYPE(PermissionClassMap)

namespace AskWindow {

extern const QString DeclinedError;
extern const QString DeclinedText;
extern const QString CanceledError;
extern const QString CanceledByOwnerText;
extern const QString CanceledByOtherText;

/// The service's own connection to the session bus, made on first use. Qt holds back the calls that
/// reach the application's default session connection before the main thread's event loop first
/// runs, and calls arriving while it lets them through can overtake them: two prompts of one client
/// were queued in the other order. A connection of its own hands each call on as it comes.
QDBusConnection bus();

/// Turns a call waiting on a prompt and the prompt's result into that call's answer.
using ReplyFunction = std::function<QDBusMessage(const QDBusMessage &request, const QVariantMap &result)>;

/// The answer of prompts whose caller only learns that they are over: the variant true.
QDBusMessage acceptedReply(const QDBusMessage &request, const QVariantMap &result);

} // namespace AskWindow
