#pragma once

#include "Core/HandlerInvoker.h"
#include "DBus/Context.h"

#include <QJsonObject>
#include <QVariantMap>

namespace Core {
class Intents;
}

namespace DBus {

/// "ru.zyl.Launchwright.Intents1": hands intents to the dispatcher and calls handler applications for it.
class Intents : public Context {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ru.zyl.Launchwright.Intents1")
public:
    /// How long a handler application may take to answer an intent, in milliseconds.
    static constexpr int DefaultHandlerTimeoutMs = 86400;

    explicit Intents(int handlerTimeoutMs = DefaultHandlerTimeoutMs, QObject *parent = nullptr);
    ~Intents() override;

    /// "HandleIntent" on a handler's bus name; any reply that does not begin with two maps is a failure.
    static Core::HandlerInvoker handlerInvoker(int timeoutMs);

public slots:
    /// Replies later with the result map; the value returned here is never sent.
    QJsonObject InvokeIntent(const QString &intentName, const QVariantMap &hints, const QJsonObject &requestData);

private:
    Core::Intents *m_intents;
    int m_handlerTimeoutMs;
};

} // namespace DBus
