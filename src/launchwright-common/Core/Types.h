#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QVariant>

namespace Core {

/// Turns JSON settings into variants whose lists keep their element type (QStringList, QList<double>, ...).
namespace Types {

/// An invalid QVariant for arrays of arrays and arrays of nulls.
QVariant jsonArrayToVariant(const QJsonArray &array);
QVariantMap jsonObjectToVariantMap(const QJsonObject &object);

} // namespace Types
} // namespace Core
