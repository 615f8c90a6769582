/*
 * Decides what a parsed message is and extracts what its handling needs. A reply is recognised
 * first, then an announcement, then a command; anything else returns with the route's initial
 * kind. A command yields its action, its parameters as variants and the bytes to forward.
 */
#include "MessageRouting.h"

#include <QJsonArray>

namespace MessageRouting {
namespace {

QVariantList toValues(const QJsonArray &array)
{
    // Every JSON number counts as a double, whole ones too, so that it meets a slot's double.
    QVariantList values;
    // A JSON null becomes an invalid QVariant explicitly, since toVariant() would give a null
    // pointer value instead.
    for (const QJsonValue &value : array) {
        if (value.isNull())
            values.append(QVariant());
        else if (value.isDouble())
            values.append(value.toDouble());
        else
            values.append(value.toVariant());
    }
    return values;
}

} // namespace

Route route(const QByteArray &message, const QJsonDocument &document)
{
    Route route;
    QJsonObject object = document.object();
    if (object.contains(QLatin1String("status")) && object.contains(QLatin1String("value"))) {
        route.kind = Kind::Reply;
        return route;
    }
    if (object.contains(QLatin1String("appConnect"))) {
        route.kind = Kind::Announcement;
        route.announcement = object.value(QLatin1String("appConnect")).toObject();
        return route;
    }
    if (object.value(QLatin1String("cmd")).toVariant().toString() != QLatin1String("action") ||
        !object.contains(QLatin1String("action")))
        return route;

    route.kind = Kind::Command;
    route.action = object.value(QLatin1String("action")).toVariant().toString();
    route.forwarded = message;
    // "mobile: swipe" becomes "swipe" in both the action and the forwarded JSON, so the two agree.
    // Other commands are forwarded byte for byte.
    if (route.action.startsWith(QLatin1String("mobile:"))) {
        route.action = route.action.mid(7).trimmed();
        object.insert(QLatin1String("action"), route.action);
        route.forwarded = QJsonDocument(object).toJson(QJsonDocument::Compact);
    }
    // Parameters that are absent or not an array give an empty list.
    route.params = toValues(object.value(QLatin1String("params")).toArray());
    return route;
}

} // namespace MessageRouting
