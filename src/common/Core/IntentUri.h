#pragma once

#include <QJsonObject>
#include <QString>
#include <tuple>

class QUrl;

namespace Core {

/// Writes an intent (name, hints, parameters) as one "intent://" URI and reads it back.
namespace IntentUri {

/// An invalid QUrl when the intent has no name or a value has no typed text form.
QUrl toUri(const QString &name, const QJsonObject &hints, const QJsonObject &parameters);

/// (name, hints, parameters); a null name and empty objects when the URL is not a well-formed intent URI.
std::tuple<QString, QJsonObject, QJsonObject> fromUri(const QUrl &uri);

} // namespace IntentUri
} // namespace Core
