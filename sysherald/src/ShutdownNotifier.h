#pragma once

#include "devicestate/DeviceState.h"

#include <QObject>

/// Tells the user why the device is about to shut down, or that a shutdown was refused while USB
/// is connected.
class ShutdownNotifier : public QObject {
    Q_OBJECT
public:
    explicit ShutdownNotifier(QObject *parent = nullptr);

private:
    void onSystemStateChanged(DeviceState::DeviceState::StateIndication what);

    DeviceState::DeviceState *m_deviceState;
};
