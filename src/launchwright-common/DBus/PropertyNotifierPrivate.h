#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QMap>
#include <QMetaProperty>
#include <QObject>
#include <QVariant>
#include <QVector>

namespace DBus {

/// The notifier's state and slots; kept apart so that the slots are not part of the public class.
class PropertyNotifierPrivate : public QObject {
    Q_OBJECT
public:
    PropertyNotifierPrivate(const QDBusConnection &connection, const QString &path, QObject *object);

    void send(const QVariantMap &changed);

    QDBusConnection connection;
    QString path;
    QObject *object;
    QString interfaceName;
    QHash<int, int> signalToProperty;
    QVector<QMetaProperty> properties;
    QVector<int> pending;
    QMap<QString, QVariant> lastValues;

public slots:
    void onChanged();
    void deliverNotifySignal();
};

} // namespace DBus
