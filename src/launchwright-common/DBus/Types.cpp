/*
 * Marshals the Launchwright structures and JSON values to and from D-Bus arguments and registers
 * the types with Qt. A structure is written as its plain fields followed by a map of strings to
 * variants, and read back in the same order. JSON writing picks a D-Bus type from the value's JSON
 * type; reading goes through readValue(), which recurses into arrays, maps and variants by the
 * type at the cursor. registerTypes() must run before these types are sent or received through Qt
 * D-Bus.
 */
#include "DBus/Types.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDebug>
#include <QLoggingCategory>
#include <caller/QtCallerLog.h>

using namespace Launchwright;

namespace {

// Writes the map as a{sv}: wrapping each value in QDBusVariant lets values of different types
// share one D-Bus map, whose value type is fixed.
void writeMap(QDBusArgument &argument, const QVariantMap &map)
{
    argument.beginMap(QMetaType::QString, qMetaTypeId<QDBusVariant>());
    for (auto it = map.begin(); it != map.end(); ++it) {
        argument.beginMapEntry();
        argument << it.key() << QDBusVariant(it.value());
        argument.endMapEntry();
    }
    argument.endMap();
}

// Duplicate keys keep every entry, as Qt's own map reader does.
void readMap(const QDBusArgument &argument, QVariantMap &map)
{
    map.clear();
    argument.beginMap();
    while (!argument.atEnd()) {
        QString key;
        QDBusVariant value;
        argument.beginMapEntry();
        argument >> key >> value;
        argument.endMapEntry();
        // insertMulti() is deprecated in later Qt 5 releases, hence the silenced warning. A plain
        // insert() would keep just the last value of a repeated key.
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        map.insertMulti(key, value.variant());
        QT_WARNING_POP
    }
    argument.endMap();
}

QJsonValue readValue(const QDBusArgument &argument);

QJsonArray readArray(const QDBusArgument &argument)
{
    QJsonArray array;
    argument.beginArray();
    while (!argument.atEnd())
        array.append(readValue(argument));
    argument.endArray();
    return array;
}

// Values may have any type that readValue() handles, so a{sv} and a{sd} both become objects. A
// repeated key keeps its last value, unlike in readMap().
QJsonObject readObject(const QDBusArgument &argument)
{
    QJsonObject object;
    argument.beginMap();
    while (!argument.atEnd()) {
        QString key;
        argument.beginMapEntry();
        argument >> key;
        const QJsonValue value = readValue(argument);
        argument.endMapEntry();
        object[key] = value;
    }
    argument.endMap();
    return object;
}

// Qt hands out a variant's basic content as a plain QVariant, but content such as a{sv} as a still
// unread QDBusArgument, which has to go back through readValue().
QJsonValue fromInner(const QVariant &inner)
{
    if (inner.userType() == qMetaTypeId<QDBusArgument>())
        return readValue(inner.value<QDBusArgument>());
    return QJsonValue::fromVariant(inner);
}

// Reads one element and moves the cursor past it, whichever case is taken; the loops in
// readArray() and readObject() rely on that to reach their end.
QJsonValue readValue(const QDBusArgument &argument)
{
    switch (argument.currentType()) {
    case QDBusArgument::BasicType:
        return QJsonValue::fromVariant(argument.asVariant());
    case QDBusArgument::VariantType: {
        QDBusVariant variant;
        argument >> variant;
        return fromInner(variant.variant());
    }
    case QDBusArgument::ArrayType:
        return readArray(argument);
    case QDBusArgument::MapType:
        return readObject(argument);
    default:
        // The signature belongs to the element at the cursor, so the message is built before the
        // skip. The result is a JSON null: in an array of variants, a structure between two
        // numbers reads as number, null, number.
        Caller::warnAboutCaller(
            *QLoggingCategory::defaultCategory(), std::nullopt,
            QStringLiteral("Unsupported type: %1").arg(Caller::shownText(argument.currentSignature())));
        // Skip the element so that the surrounding read goes on with the next one.
        argument.asVariant();
        return QJsonValue();
    }
}

// Lists the same element types as the cases of readValue(); a type added there has to be added
// here too, or operator>> for QJsonValue would read it and drop the result.
bool readable(QDBusArgument::ElementType type)
{
    return type == QDBusArgument::BasicType || type == QDBusArgument::VariantType || type == QDBusArgument::ArrayType ||
           type == QDBusArgument::MapType;
}

// The elements go in bare, not as variants, so all of them must have the JSON type that matches
// elementType; operator<< for QJsonArray checks this first.
template <typename T>
void writeTyped(QDBusArgument &argument, int elementType, const QJsonArray &array)
{
    argument.beginArray(elementType);
    for (const QJsonValue &element : array)
        argument << element;
    argument.endArray();
}

} // namespace

// The field order is the wire layout, as D-Bus structures carry no field names: a change here
// needs the same change in operator>> and in the peers.
QDBusArgument &operator<<(QDBusArgument &argument, const RunningApplication &value)
{
    argument.beginStructure();
    argument << value.appInstanceId << value.pid << value.startReason << value.state;
    writeMap(argument, value.details);
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, RunningApplication &value)
{
    argument.beginStructure();
    argument >> value.appInstanceId >> value.pid >> value.startReason >> value.state;
    readMap(argument, value.details);
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const RunningService &value)
{
    argument.beginStructure();
    argument << value.appId << value.taskName << value.pid << value.startReason;
    writeMap(argument, value.details);
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, RunningService &value)
{
    argument.beginStructure();
    argument >> value.appId >> value.taskName >> value.pid >> value.startReason;
    readMap(argument, value.details);
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const TaskState &value)
{
    argument.beginStructure();
    argument << value.taskName << value.state;
    writeMap(argument, value.details);
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, TaskState &value)
{
    argument.beginStructure();
    argument >> value.taskName >> value.state;
    readMap(argument, value.details);
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const AvailableTask &value)
{
    argument.beginStructure();
    argument << value.taskId;
    writeMap(argument, value.properties);
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, AvailableTask &value)
{
    argument.beginStructure();
    argument >> value.taskId;
    readMap(argument, value.properties);
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const ActiveTask &value)
{
    argument.beginStructure();
    argument << value.taskId << value.pid;
    writeMap(argument, value.details);
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, ActiveTask &value)
{
    argument.beginStructure();
    argument >> value.taskId >> value.pid;
    readMap(argument, value.details);
    argument.endStructure();
    return argument;
}

// Writes the bare D-Bus type with no variant around it: true as b, text as s, and a number as a
// double even when it is whole.
QDBusArgument &operator<<(QDBusArgument &argument, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        argument << QDBusVariant(QVariant());
        break;
    case QJsonValue::Bool:
        argument << value.toBool();
        break;
    case QJsonValue::Double:
        argument << value.toDouble();
        break;
    case QJsonValue::String:
        argument << value.toString();
        break;
    case QJsonValue::Array:
        argument << value.toArray();
        break;
    case QJsonValue::Object:
        argument << value.toObject();
        break;
    default:
        Caller::warnAboutCaller(*QLoggingCategory::defaultCategory(), std::nullopt,
                                QStringLiteral("Unknown JSON value type"));
        break;
    }
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, QJsonValue &value)
{
    // An unsupported element is skipped and leaves the value as it was.
    if (readable(argument.currentType()))
        value = readValue(argument);
    else
        readValue(argument);
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const QJsonObject &value)
{
    argument.beginMap(QMetaType::QString, qMetaTypeId<QDBusVariant>());
    for (auto it = value.begin(); it != value.end(); ++it) {
        // The value is marshalled into an argument of its own, which the variant then carries
        // along with its signature. {"a": [1, 2]} becomes an a{sv} whose entry "a" is a variant
        // holding ad.
        QDBusArgument inner;
        inner << it.value();
        argument.beginMapEntry();
        argument << it.key() << QDBusVariant(QVariant::fromValue(inner));
        argument.endMapEntry();
    }
    argument.endMap();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, QJsonObject &value)
{
    value = readObject(argument);
    return argument;
}

// Chooses the element type from the contents: [1, 2] goes out as ad, [1, "x"] as av, and an empty
// array as av, since it has no element to take a type from.
QDBusArgument &operator<<(QDBusArgument &argument, const QJsonArray &value)
{
    if (value.isEmpty()) {
        argument.beginArray(qMetaTypeId<QDBusVariant>());
        argument.endArray();
        return argument;
    }
    const QJsonValue::Type type = value.first().type();
    for (const QJsonValue &element : value) {
        if (element.type() == type)
            continue;
        argument.beginArray(qMetaTypeId<QDBusVariant>());
        // toVariantList() turns the elements into Qt's own types, so a nested list or map in a
        // mixed array is marshalled by Qt and not by the JSON operators here.
        for (const QVariant &item : value.toVariantList())
            argument << QDBusVariant(item);
        argument.endArray();
        return argument;
    }
    switch (type) {
    case QJsonValue::Bool:
        writeTyped<bool>(argument, QMetaType::Bool, value);
        break;
    case QJsonValue::Double:
        writeTyped<double>(argument, QMetaType::Double, value);
        break;
    case QJsonValue::String:
        writeTyped<QString>(argument, QMetaType::QString, value);
        break;
    case QJsonValue::Object:
        // beginArray() needs the D-Bus signature of QJsonObject, which is known only after
        // registerTypes().
        writeTyped<QJsonObject>(argument, qMetaTypeId<QJsonObject>(), value);
        break;
    // Reached only when all elements are arrays, as in [[1], [2]]; the argument then gains
    // nothing. [1, [2]] is mixed and has taken the variant path above.
    case QJsonValue::Array:
        Caller::warnAboutCaller(*QLoggingCategory::defaultCategory(), std::nullopt,
                                QStringLiteral("JSON array of arrays are not supported"));
        break;
    default:
        Caller::warnAboutCaller(*QLoggingCategory::defaultCategory(), std::nullopt,
                                QStringLiteral("Unknown JSON value type"));
        break;
    }
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, QJsonArray &value)
{
    value = readArray(argument);
    return argument;
}

namespace DBus {

// Does its work once; later calls return at the flag. Queued connections look types up by the
// names in signal signatures, so the names registered here must match the spelling used there.
void registerTypes()
{
    static bool registered = false;
    if (registered)
        return;
    qRegisterMetaType<RunningApplication>("RunningApplication");
    qRegisterMetaType<QVector<RunningApplication>>("QVector<RunningApplication>");
    qRegisterMetaType<RunningService>("RunningService");
    qRegisterMetaType<QVector<RunningService>>("QVector<RunningService>");
    qRegisterMetaType<TaskState>("TaskState");
    qRegisterMetaType<QVector<TaskState>>("QVector<TaskState>");
    qRegisterMetaType<QVector<AvailableTask>>("QVector<AvailableTask>");
    qRegisterMetaType<QVector<ActiveTask>>("QVector<ActiveTask>");

    // The controller's application state in queued signals: a plain 4-byte enumeration, never sent as is.
    QMetaType::registerNormalizedType(QByteArrayLiteral("ApplicationState"),
                                      QtMetaTypePrivate::QMetaTypeFunctionHelper<qint32>::Destruct,
                                      QtMetaTypePrivate::QMetaTypeFunctionHelper<qint32>::Construct, sizeof(qint32),
                                      QMetaType::TypeFlags(QMetaType::IsEnumeration | QMetaType::MovableType),
                                      nullptr);

    // A vector's D-Bus signature is built from that of its element, so each structure is
    // registered along with its vector.
    qDBusRegisterMetaType<RunningApplication>();
    qDBusRegisterMetaType<QVector<RunningApplication>>();
    qDBusRegisterMetaType<RunningService>();
    qDBusRegisterMetaType<QVector<RunningService>>();
    qDBusRegisterMetaType<TaskState>();
    qDBusRegisterMetaType<QVector<TaskState>>();
    qDBusRegisterMetaType<AvailableTask>();
    qDBusRegisterMetaType<QVector<AvailableTask>>();
    qDBusRegisterMetaType<ActiveTask>();
    qDBusRegisterMetaType<QVector<ActiveTask>>();

    qDBusRegisterMetaType<QJsonArray>();
    qDBusRegisterMetaType<QJsonObject>();
    // A single JSON value has the signature "v", which Qt D-Bus refuses to register for any type but
    // its own variant; values inside objects and arrays still go through the operators above.
    registered = true;
}

} // namespace DBus
