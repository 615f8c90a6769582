#pragma once

#include <QJsonObject>
#include <QVariantMap>
#include <functional>

namespace Core {

class Error;

/// Delivers an intent to a handler application's bus name; the completion runs once, on the main thread.
using HandlerCompletion = std::function<void(const QJsonObject &result, const QVariantMap &hints, const Error &error)>;
using HandlerInvoker = std::function<void(const QString &busName, const QString &intent, const QJsonObject &data,
                                          const HandlerCompletion &completion)>;

/// The invoker the D-Bus front installs: "HandleIntent" of "ru.zyl.Launchwright.IntentHandler1" on the
/// session bus; an error reply is code 3 with its message.
HandlerInvoker dbusHandlerInvoker(int timeoutMs = 86400);

} // namespace Core
