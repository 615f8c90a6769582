#pragma once

#include "QVariantMapMap.h"

#include <QDBusObjectPath>
#include <QObject>

/// Announces each USB audio device that the USB audio service adds, with its name and kind, and
/// closes its notifications when it goes.
class UsbAudioNotifier : public QObject {
    Q_OBJECT
public:
    explicit UsbAudioNotifier(QObject *parent = nullptr);

public slots:
    void onObjectAdded(const QDBusObjectPath &object, const QVariantMapMap &interfaces);
    void onObjectRemoved(const QDBusObjectPath &object, const QStringList &interfaces);
};
