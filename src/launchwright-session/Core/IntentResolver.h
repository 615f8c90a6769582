#pragma once

#include "Core/Error.h"

#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>

namespace Core {

class IntentResolverPrivate;

/// Client of the resolver user interface, which lets the user choose among an intent's handlers.
class IntentResolver : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(const QString &handler, const QVariantMap &hints, const Error &error)>;

    explicit IntentResolver(QObject *parent = nullptr);
    ~IntentResolver() override;

    /// The callback runs once, from the event loop, also after an error.
    void resolveIntent(const QString &intent, const QJsonObject &parameters, const QVariantMap &hints,
                       const QStringList &candidates, const Callback &callback);

private:
    std::unique_ptr<IntentResolverPrivate> d;
};

} // namespace Core
