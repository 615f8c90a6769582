#pragma once

#include "devicestate/DisplayStateMonitor.h"

#include <QMutex>

namespace DeviceState {

/// The bus side of `DisplayStateMonitor`.
class DisplayStateMonitorPrivate : public QObject {
    Q_OBJECT
public:
    explicit DisplayStateMonitorPrivate(DisplayStateMonitor *q);

    void subscribe();
    void unsubscribe();

    DisplayStateMonitor *q_ptr;
    QMutex mutex;
    qint64 subscriptions = 0;

signals:
    void displayStateChanged(::DeviceState::DisplayStateMonitor::DisplayState state);

private slots:
    void slotDisplayStateChanged(const QString &state);

private:
    Q_DECLARE_PUBLIC(DisplayStateMonitor)
};

} // namespace DeviceState
