/*
 * Adds up the text that a call's arguments carry and turns a total above the limit into an
 * InvalidArgs error. checkArgumentSize sums sizeOf over the arguments; sizeOf picks a rule by the
 * variant's type and calls itself for what lists, maps, JSON values and D-Bus variants hold. No
 * state is kept between calls.
 */
#include "DBus/ArgumentSize.h"

#include <QByteArray>
#include <QDBusVariant>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace DBus {
namespace {

// Every element of a list or map counts one besides its text: a million empty strings cost the
// copies of a million strings.
qsizetype sizeOf(const QVariant &value);

qsizetype sizeOf(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString().size();
    case QJsonValue::Array: {
        qsizetype size = 0;
        // The array ["ab", ""] counts (1 + 2) + (1 + 0) = 4.
        for (const QJsonValue &element : value.toArray())
            size += 1 + sizeOf(element);
        return size;
    }
    case QJsonValue::Object: {
        qsizetype size = 0;
        const QJsonObject object = value.toObject();
        for (auto member = object.begin(); member != object.end(); ++member)
            size += 1 + member.key().size() + sizeOf(member.value());
        return size;
    }
    // Numbers, booleans and null have no text but still count one, so a number inside an array
    // adds two.
    default:
        return 1;
    }
}

template <typename Map>
qsizetype sizeOfMap(const Map &map)
{
    qsizetype size = 0;
    // The map {"k": "abc"} counts 1 + 1 + 3 = 5.
    for (auto entry = map.cbegin(); entry != map.cend(); ++entry)
        size += 1 + entry.key().size() + sizeOf(entry.value());
    return size;
}

qsizetype sizeOf(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::QString:
        return value.toString().size();
    case QMetaType::QByteArray:
        return value.toByteArray().size();
    case QMetaType::QStringList: {
        qsizetype size = 0;
        for (const QString &text : value.toStringList())
            size += 1 + text.size();
        return size;
    }
    case QMetaType::QVariantList: {
        qsizetype size = 0;
        for (const QVariant &element : value.toList())
            size += 1 + sizeOf(element);
        return size;
    }
    case QMetaType::QVariantMap:
        return sizeOfMap(value.toMap());
    case QMetaType::QVariantHash:
        return sizeOfMap(value.toHash());
    case QMetaType::QJsonObject:
        return sizeOf(QJsonValue(value.toJsonObject()));
    default:
        break;
    }
    // The id of QDBusVariant is known only at run time, so it cannot be a case label above.
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        return sizeOf(value.value<QDBusVariant>().variant());
    return 1;
}

} // namespace

Core::Error checkArgumentSize(const QVariantList &arguments)
{
    qsizetype size = 0;
    for (const QVariant &argument : arguments)
        size += sizeOf(argument);
    // The limit itself passes: 262144 is accepted, 262145 refused.
    if (size <= MaxArgumentSize)
        return {};
    return Core::Error(Core::Error::InvalidArgs,
                       QStringLiteral("Arguments larger than %1 characters are refused").arg(MaxArgumentSize));
}

} // namespace DBus
