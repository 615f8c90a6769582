/*
 * Converts parsed JSON into variants, giving an array whose elements share one JSON type a list of
 * the matching C++ type. The object function walks the members, calls itself for nested objects
 * and hands arrays to the array function.
 */
#include "Core/Types.h"

#include <QDebug>
#include <QLoggingCategory>
#include <caller/QtCallerLog.h>

namespace Core::Types {
namespace {

template <typename T, typename Convert>
QVariant typedList(const QJsonArray &array, Convert convert)
{
    QList<T> list;
    list.reserve(array.size());
    for (const QJsonValue &element : array)
        list.append(convert(element));
    return QVariant::fromValue(list);
}

} // namespace

QVariant jsonArrayToVariant(const QJsonArray &array)
{
    // An empty array has no first element to take a type from, so it becomes a plain variant list.
    if (array.isEmpty())
        return QVariantList();
    const QJsonValue::Type type = array.first().type();
    // One element of another type keeps the whole array untyped: [1, "a"] returns here, while [1,
    // 2] goes on to become QList<double>.
    for (const QJsonValue &element : array) {
        if (element.type() != type)
            return array.toVariantList();
    }
    switch (type) {
    case QJsonValue::Bool:
        return typedList<bool>(array, [](const QJsonValue &v) { return v.toBool(); });
    case QJsonValue::Double:
        return typedList<double>(array, [](const QJsonValue &v) { return v.toDouble(); });
    case QJsonValue::String: {
        QStringList list;
        for (const QJsonValue &element : array)
            list.append(element.toString());
        return list;
    }
    case QJsonValue::Object:
        // These objects go through Qt's own conversion, not jsonObjectToVariantMap, so an array
        // inside them stays a QVariantList even when it holds only strings.
        return typedList<QVariantMap>(array, [](const QJsonValue &v) { return v.toObject().toVariantMap(); });
    case QJsonValue::Array:
        Caller::warnAboutCaller(*QLoggingCategory::defaultCategory(), std::nullopt,
                                QStringLiteral("JSON array of arrays are not supported"));
        return {};
    default:
        Caller::warnAboutCaller(*QLoggingCategory::defaultCategory(), std::nullopt,
                                QStringLiteral("Unknown JSON value type"));
        return {};
    }
}

QVariantMap jsonObjectToVariantMap(const QJsonObject &object)
{
    QVariantMap map;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isArray())
            map.insert(it.key(), jsonArrayToVariant(it.value().toArray()));
        else if (it.value().isObject())
            map.insert(it.key(), jsonObjectToVariantMap(it.value().toObject()));
        else
            map.insert(it.key(), it.value().toVariant());
    }
    return map;
}

} // namespace Core::Types
