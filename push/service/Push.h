#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

class QDBusArgument;

namespace Talvor::PushNotifications {

/// One push as an application receives it; on D-Bus a `(ssssssu)` in field order.
struct Push {
    QString data;
    QString title;
    QString message;
    QString action;
    QString image;
    QString sound;
    quint32 categoryId = 0;

    bool operator==(const Push &other) const = default;
};

/// Pushes in the order they were appended; on D-Bus an `a(ssssssu)`. Qt declares the list's meta
/// type along with the record's.
using PushList = QList<Push>;

uint qHash(const Push &push, uint seed = 0) noexcept;

QDBusArgument &operator<<(QDBusArgument &argument, const Push &push);
const QDBusArgument &operator>>(const QDBusArgument &argument, Push &push);
QDBusArgument &operator<<(QDBusArgument &argument, const PushList &pushes);
/// Replaces the contents of `pushes` with the records of the argument.
const QDBusArgument &operator>>(const QDBusArgument &argument, PushList &pushes);

/// Registers both types with Qt's meta-type system (also as "Push" and "PushList") and with Qt D-Bus;
/// the program calls it once before it uses either.
void registerPushTypes();

} // namespace Talvor::PushNotifications

Q_DECLARE_METATYPE(Talvor::PushNotifications::Push)
