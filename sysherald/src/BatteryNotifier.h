#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <chrono>

class BackgroundActivity;
class QMceBatteryLevel;
class QMceBatteryStatus;
class QMceCallState;
class QMceChargerState;
class QMceChargerType;
class QMceDisplay;
class QMcePowerSaveMode;
class QMceTkLock;
class QTimer;
class QUsbModed;

/// Tells the user about charging, the battery's condition, power save mode and chargers that do not
/// charge, from the edges of nine conditions between two snapshots of the device's power state.
class BatteryNotifier : public QObject {
    Q_OBJECT
public:
    enum Kind {
        ChargingStarted,
        BatteryFull,
        WallChargerRemoved,
        ChargerNotCharging,
        BatteryEmpty,
        PowerSaveEntered,
        PowerSaveLeft,
        BatteryLow,
        ChargingTooWeak,
        KindCount
    };

    /// Changes are gathered for `evaluationDelay` before they are evaluated; a charger must not charge
    /// for `chargingFailureDelay` before the user hears of it.
    explicit BatteryNotifier(QObject *parent = nullptr,
                             std::chrono::milliseconds evaluationDelay = std::chrono::milliseconds(100),
                             std::chrono::milliseconds chargingFailureDelay = std::chrono::milliseconds(3000));

public slots:
    void onNotificationClosed(uint id, uint reason);
    void onChargerTypeChanged();
    void onChargerStateChanged();
    void onBatteryStatusChanged();
    void onBatteryLevelChanged();
    void onPowerSaveModeChanged();
    void onDisplayChanged();
    void onTkLockChanged();
    void onCallStateChanged();
    void onTargetUsbModeChanged();
    void onBatteryLowTimeout();
    void onChargingFailureTimeout();
    void onEvaluateStateTimeout();

private:
    struct State {
        int chargerType = 0;
        bool charging = false;
        int batteryStatus = 2;
        int batteryLevel = -1;
        int referenceLevel = -1;
        bool powerSaveActive = false;
        int displayState = 2;
        bool locked = false;
        int callState = 0;
        int callType = 0;
        QString usbTargetMode;
        bool dataMode = false;
    };

    static bool holds(Kind kind, const State &state);
    void changed();
    void runBatteryLowReminder();
    void publish(Kind kind);
    /// Closes the active notifications of the kinds, in the order they were published.
    void close(const QSet<int> &kinds);

    QList<QPair<int, uint>> m_active;
    QTimer *m_evaluation;
    QTimer *m_chargingFailure;
    State m_current;
    State m_previous;
    int m_reminderLevel = 0;
    QMceChargerType *m_chargerType;
    QMceChargerState *m_chargerState;
    QMceBatteryStatus *m_batteryStatus;
    QMceBatteryLevel *m_batteryLevel;
    QMcePowerSaveMode *m_powerSave;
    QMceDisplay *m_display;
    QMceTkLock *m_tkLock;
    QMceCallState *m_callState;
    QUsbModed *m_usbModed;
    BackgroundActivity *m_activity;
};
