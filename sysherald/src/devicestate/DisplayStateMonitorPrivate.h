/*
 * Holds the bus-facing half of `DisplayStateMonitor`, which receives state texts and emits them as
 * enum values.
 */
#pragma once

#include "devicestate/DisplayStateMonitor.h"

#include "devicestate/WatcherSubscription.h"

namespace DeviceState {

/// The bus side of `DisplayStateMonitor`.
class DisplayStateMonitorPrivate : public QObject {
    Q_OBJECT
public:
    explicit DisplayStateMonitorPrivate(DisplayStateMonitor *q);

    void subscribe();
    void unsubscribe();

    DisplayStateMonitor *q_ptr;
    // Runs the two methods above as receivers of the public signal come and go.
    WatcherSubscription subscription{this, [this] { subscribe(); }, [this] { unsubscribe(); }};

signals:
    void displayStateChanged(::DeviceState::DisplayStateMonitor::DisplayState state);

private slots:
    // Connected by name in the .cpp file, so its signature must match there.
    void slotDisplayStateChanged(const QString &state);

private:
    Q_DECLARE_PUBLIC(DisplayStateMonitor)
};

} // namespace DeviceState
