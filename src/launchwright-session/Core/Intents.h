#pragma once

#include "Core/ClientInfo.h"
#include "Core/Error.h"
#include "Core/HandlerInvoker.h"

#include <QJsonObject>
#include <QObject>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace Core {

class IntentsPrivate;

/// The reply of one intent request; runs exactly once.
using IntentCallback = std::function<void(const QJsonObject &result, const Error &error)>;

/// Dispatches intents to handler applications: picks the handler, shares the request's files with it,
/// starts or raises it and delivers the intent.
class Intents : public QObject {
public:
    /// How long a request waits for each event of a handler's start, in milliseconds.
    struct Waits {
        /// Until the handler owns its bus name, or a legacy D-Bus activation answers.
        int readyMs = 10000;
        /// Until a launch of the handler already under way completes.
        int launchMs = 25000;
        /// Until the handler's terminating instance has ended.
        int terminationMs = 5000;
    };

    explicit Intents(QObject *parent = nullptr);
    explicit Intents(const Waits &waits, QObject *parent = nullptr);
    ~Intents() override;

    /// Read at the moment a handler is called, so a request uses the invoker set last.
    void setHandlerInvoker(const HandlerInvoker &invoker);
    /// Returns at once; the callback gets the result or the error as the caller may see it.
    void invokeIntent(const QString &intent, const QVariantMap &hints, const QJsonObject &data,
                      const ClientInfo &client, const IntentCallback &callback);

private:
    std::unique_ptr<IntentsPrivate> d;
};

/// Turns raw D-Bus hint values into their plain forms: string arrays into string lists, descriptor
/// arrays into duplicated descriptors that outlive the message; any other compound value is dropped,
/// with a warning rate-limited by the user who sent it (none when not known).
QVariantMap cleanHints(const QVariantMap &hints, std::optional<uid_t> user);

} // namespace Core
