#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

namespace Core {

/// Reads, writes and expands paths such as "files[*].uri" inside JSON documents.
namespace JsonPath {

/// The value at the path; null for a missing member, undefined for an index outside an array.
QJsonValue value(const QJsonObject &document, const QString &path);

/// Stores the value at the path, creating objects on the way; an index outside its array changes nothing.
void setValue(QJsonObject &document, const QString &path, const QJsonValue &value);

/// The concrete paths present in the document that the pattern (with "*" and "[*]" wildcards) matches.
QStringList resolve(const QJsonObject &document, const QString &pattern);

} // namespace JsonPath
} // namespace Core
