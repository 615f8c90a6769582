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
/// What is wrong with it, the first thing found, goes to `problem` with the URI's text as
/// Caller::shownText shows it: nothing is logged here, for the URI is a caller's, and the front that
/// took it writes the line as its caller's.
std::tuple<QString, QJsonObject, QJsonObject> fromUri(const QUrl &uri, QString *problem = nullptr);

} // namespace IntentUri
} // namespace Core
