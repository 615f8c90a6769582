#pragma once

#include <QObject>

namespace DeviceState {

class DisplayStateMonitorPrivate;

/// The display state of the mode-control service. It listens on the bus only while
/// `displayStateChanged` has receivers.
class DisplayStateMonitor : public QObject {
    Q_OBJECT
public:
    enum DisplayState {
        DisplayOff = -1,
        DisplayDimmed = 0,
        DisplayOn = 1,
        DisplayUnknown = 2,
    };
    Q_ENUM(DisplayState)

    explicit DisplayStateMonitor(QObject *parent = nullptr);
    ~DisplayStateMonitor() override;

    /// Asks the service and waits; `DisplayUnknown` when it does not answer with a known state.
    DisplayState currentDisplayState() const;
    /// Asks the service to switch the display without waiting; false for a state it cannot ask for.
    bool setDisplayState(DisplayState state);

signals:
    void displayStateChanged(::DeviceState::DisplayStateMonitor::DisplayState state);

protected:
    void connectNotify(const QMetaMethod &signal) override;
    void disconnectNotify(const QMetaMethod &signal) override;

private:
    DisplayStateMonitorPrivate *d_ptr;
    Q_DECLARE_PRIVATE(DisplayStateMonitor)
};

} // namespace DeviceState
