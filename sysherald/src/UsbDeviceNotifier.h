#pragma once

#include "QVariantMapMap.h"

#include <QDBusObjectPath>
#include <QMap>
#include <QObject>

/// Announces the USB devices that the device allow-list daemon publishes as they come and go, by
/// product name.
class UsbDeviceNotifier : public QObject {
    Q_OBJECT
public:
    explicit UsbDeviceNotifier(QObject *parent = nullptr);

public slots:
    void onObjectAdded(const QDBusObjectPath &object, const QVariantMapMap &interfaces);
    void onObjectRemoved(const QDBusObjectPath &object, const QStringList &interfaces);

private:
    void loadDevices();
    void publish(const QString &path, const QString &body);

    QMap<QString, QString> m_devices;
};
