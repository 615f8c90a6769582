/*
 * Marshals pushes and lists of them for D-Bus, hashes them, and registers both types. Readers and
 * writers must name the fields in the same order, as that order is the wire format.
 */
#include "service/Push.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QHashFunctions>

namespace Talvor::PushNotifications {

// XOR ignores which field a text came from: title "a" with message "b" hashes like title "b" with
// message "a". Equality still tells them apart.
uint qHash(const Push &push, uint seed) noexcept
{
    using ::qHash;
    return qHash(push.data, seed) ^ qHash(push.title, seed) ^ qHash(push.message, seed) ^ qHash(push.action, seed) ^
           qHash(push.image, seed) ^ qHash(push.sound, seed) ^ push.categoryId;
}

QDBusArgument &operator<<(QDBusArgument &argument, const Push &push)
{
    argument.beginStructure();
    argument << push.data << push.title << push.message << push.action << push.image << push.sound << push.categoryId;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Push &push)
{
    argument.beginStructure();
    argument >> push.data >> push.title >> push.message >> push.action >> push.image >> push.sound >> push.categoryId;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const PushList &pushes)
{
    // The element type gives the array its signature even when the list is empty, so Push must be
    // registered with Qt D-Bus first.
    argument.beginArray(qMetaTypeId<Push>());
    for (const Push &push : pushes)
        argument << push;
    argument.endArray();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PushList &pushes)
{
    argument.beginArray();
    // Without this, records already in the list would stay in front of the received ones.
    pushes.clear();
    while (!argument.atEnd()) {
        Push push;
        argument >> push;
        pushes.append(push);
    }
    argument.endArray();
    return argument;
}

void registerPushTypes()
{
    qRegisterMetaType<Push>("Talvor::PushNotifications::Push");
    qRegisterMetaType<Push>("Push");
    qRegisterMetaType<PushList>("Talvor::PushNotifications::PushList");
    qRegisterMetaType<PushList>("PushList");
    qDBusRegisterMetaType<Push>();
    qDBusRegisterMetaType<PushList>();
}

} // namespace Talvor::PushNotifications
