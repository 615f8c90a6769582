#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <QVector>

class QDBusArgument;

/// Structures that the runtime manager's D-Bus interfaces carry; clients rely on their wire forms byte for byte.
namespace Launchwright {

struct RunningApplication {
    QString appInstanceId;
    qint32 pid = 0;
    quint32 startReason = 0;
    quint32 state = 0;
    QVariantMap details;
};

struct RunningService {
    QString appId;
    QString taskName;
    qint32 pid = 0;
    quint32 startReason = 0;
    QVariantMap details;
};

struct TaskState {
    QString taskName;
    quint32 state = 0;
    QVariantMap details;
};

struct AvailableTask {
    QString taskId;
    QVariantMap properties;
};

struct ActiveTask {
    QString taskId;
    qint32 pid = 0;
    QVariantMap details;
};

} // namespace Launchwright

Q_DECLARE_METATYPE(Launchwright::RunningApplication)
Q_DECLARE_METATYPE(Launchwright::RunningService)
Q_DECLARE_METATYPE(Launchwright::TaskState)
Q_DECLARE_METATYPE(Launchwright::AvailableTask)
Q_DECLARE_METATYPE(Launchwright::ActiveTask)

QDBusArgument &operator<<(QDBusArgument &argument, const Launchwright::RunningApplication &value);
const QDBusArgument &operator>>(const QDBusArgument &argument, Launchwright::RunningApplication &value);
QDBusArgument &operator<<(QDBusArgument &argument, const Launchwright::RunningService &value);
const QDBusArgument &operator>>(const QDBusArgument &argument, Launchwright::RunningService &value);
QDBusArgument &operator<<(QDBusArgument &argument, const Launchwright::TaskState &value);
const QDBusArgument &operator>>(const QDBusArgument &argument, Launchwright::TaskState &value);
QDBusArgument &operator<<(QDBusArgument &argument, const Launchwright::AvailableTask &value);
const QDBusArgument &operator>>(const QDBusArgument &argument, Launchwright::AvailableTask &value);
QDBusArgument &operator<<(QDBusArgument &argument, const Launchwright::ActiveTask &value);
const QDBusArgument &operator>>(const QDBusArgument &argument, Launchwright::ActiveTask &value);

// JSON travels as a{sv} (objects), typed arrays or av (arrays) and basic types (values).
QDBusArgument &operator<<(QDBusArgument &argument, const QJsonValue &value);
const QDBusArgument &operator>>(const QDBusArgument &argument, QJsonValue &value);
QDBusArgument &operator<<(QDBusArgument &argument, const QJsonObject &value);
const QDBusArgument &operator>>(const QDBusArgument &argument, QJsonObject &value);
QDBusArgument &operator<<(QDBusArgument &argument, const QJsonArray &value);
const QDBusArgument &operator>>(const QDBusArgument &argument, QJsonArray &value);

namespace DBus {

/// Makes the structures and JSON types known to Qt's meta-type and D-Bus systems; once per process, main thread.
void registerTypes();

} // namespace DBus
