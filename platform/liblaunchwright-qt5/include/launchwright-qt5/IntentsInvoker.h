#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

namespace Launchwright {

/// Sends intents to the user's runtime manager ("InvokeIntent" of "ru.zyl.Launchwright" on the
/// session bus) without waiting for its answer: the runtime manager starts the handler itself.
class IntentsInvoker : public QObject {
    Q_OBJECT

public:
    explicit IntentsInvoker(QObject *parent = nullptr);

    /// Sends the intent with its hints and data, both JSON objects that travel as a{sv}.
    void invoke(const QString &intentName, const QJsonObject &hints, const QJsonObject &data);
};

} // namespace Launchwright
