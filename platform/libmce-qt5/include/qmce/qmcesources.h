#pragma once

// The mode-control service's states, one small source each, kept in one header so that the library
// builds as one meta-object unit.

#include "qmce/qmceobject.h"

/// The kind of charger plugged in ("charger_type_ind"): "none", "usb", "dcp" (wall), "hvdcp" (fast
/// wall), "cdp", "wireless" or "other".
class QMceChargerType : public QMceObject {
    Q_OBJECT
    Q_PROPERTY(int type READ type NOTIFY typeChanged)
public:
    enum Type { None = 0, USB = 1, DCP = 2, HVDCP = 3, CDP = 4, Wireless = 5, Other = 6 };
    Q_ENUM(Type)

    explicit QMceChargerType(QObject *parent = nullptr);
    int type() const { return m_type; }

signals:
    void typeChanged();

protected:
    bool take(const QVariantList &arguments) override;

private:
    int m_type = None;
};

/// Whether the battery charges ("charger_state_ind": "on" or "off").
class QMceChargerState : public QMceObject {
    Q_OBJECT
    Q_PROPERTY(bool charging READ charging NOTIFY chargingChanged)
public:
    explicit QMceChargerState(QObject *parent = nullptr);
    bool charging() const { return m_charging; }

signals:
    void chargingChanged();

protected:
    bool take(const QVariantList &arguments) override;

private:
    bool m_charging = false;
};

/// The battery's condition ("battery_status_ind": "empty", "low", "ok" or "full").
class QMceBatteryStatus : public QMceObject {
    Q_OBJECT
    Q_PROPERTY(int status READ status NOTIFY statusChanged)
public:
    enum Status { Empty = 0, Low = 1, Ok = 2, Full = 3 };
    Q_ENUM(Status)

    explicit QMceBatteryStatus(QObject *parent = nullptr);
    int status() const { return m_status; }

signals:
    void statusChanged();

protected:
    bool take(const QVariantList &arguments) override;

private:
    int m_status = Ok;
};

/// The battery's charge in percent ("battery_level_ind", an int 0..100).
class QMceBatteryLevel : public QMceObject {
    Q_OBJECT
    Q_PROPERTY(int percent READ percent NOTIFY percentChanged)
public:
    explicit QMceBatteryLevel(QObject *parent = nullptr);
    int percent() const { return m_percent; }

signals:
    void percentChanged();

protected:
    bool take(const QVariantList &arguments) override;

private:
    int m_percent = 0;
};

/// Whether power save mode is on ("psm_state_ind", a boolean).
class QMcePowerSaveMode : public QMceObject {
    Q_OBJECT
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
public:
    explicit QMcePowerSaveMode(QObject *parent = nullptr);
    bool active() const { return m_active; }

signals:
    void activeChanged();

protected:
    bool take(const QVariantList &arguments) override;

private:
    bool m_active = false;
};

/// The display ("display_status_ind": "off", "dimmed" or "on").
class QMceDisplay : public QMceObject {
    Q_OBJECT
    Q_PROPERTY(int state READ state NOTIFY stateChanged)
public:
    enum State { DisplayOff = 0, DisplayDim = 1, DisplayOn = 2 };
    Q_ENUM(State)

    explicit QMceDisplay(QObject *parent = nullptr);
    int state() const { return m_state; }

signals:
    void stateChanged();

protected:
    bool take(const QVariantList &arguments) override;

private:
    int m_state = DisplayOn;
};

/// Whether the lock screen is up ("tklock_mode_ind": "locked" or "unlocked").
class QMceTkLock : public QMceObject {
    Q_OBJECT
    Q_PROPERTY(bool locked READ locked NOTIFY lockedChanged)
public:
    explicit QMceTkLock(QObject *parent = nullptr);
    bool locked() const { return m_locked; }

signals:
    void lockedChanged();

protected:
    bool take(const QVariantList &arguments) override;

private:
    bool m_locked = false;
};

/// The call in progress ("sig_call_state_ind": the state "none", "ringing", "active" or "service",
/// and the type "normal" or "emergency").
class QMceCallState : public QMceObject {
    Q_OBJECT
    Q_PROPERTY(int state READ state NOTIFY stateChanged)
    Q_PROPERTY(int type READ type NOTIFY typeChanged)
public:
    enum State { None = 0, Ringing = 1, Active = 2, Service = 3 };
    Q_ENUM(State)
    enum Type { Normal = 0, Emergency = 1 };
    Q_ENUM(Type)

    explicit QMceCallState(QObject *parent = nullptr);
    int state() const { return m_state; }
    int type() const { return m_type; }

signals:
    void stateChanged();
    void typeChanged();

protected:
    bool take(const QVariantList &arguments) override;

private:
    int m_state = None;
    int m_type = Normal;
};
