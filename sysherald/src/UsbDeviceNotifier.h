#pragma once

#include "QVariantMapMap.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QMap>
#include <QObject>

/// Announces the USB devices that the device allow-list daemon publishes as they come and go, by
/// product name.
class UsbDeviceNotifier : public QObject {
    Q_OBJECT
public:
    /// On the system bus unless another connection to the daemon's bus is given.
    explicit UsbDeviceNotifier(QObject *parent = nullptr, const QDBusConnection &bus = QDBusConnection::systemBus());

public slots:
    void onObjectAdded(const QDBusObjectPath &object, const QVariantMapMap &interfaces);
    void onObjectRemoved(const QDBusObjectPath &object, const QStringList &interfaces);

private:
    void loadDevices(const QDBusConnection &bus);
    void publish(const QString &path, const QString &body);

    QMap<QString, QString> m_devices;
};
