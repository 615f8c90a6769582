#pragma once

#include <QObject>

class QDBusPendingCallWatcher;

/// Whether an alarm is set, for the status bar's indicator: asked of the time daemon once, then
/// followed through its change signal.
class TimedStatus : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool alarmPresent READ alarmPresent NOTIFY alarmPresentChanged)

public:
    explicit TimedStatus(QObject *parent = nullptr);
    ~TimedStatus() override;

    bool alarmPresent() const { return m_alarmPresent; }

signals:
    void alarmPresentChanged();

private slots:
    void timedAlarmPresentChanged(bool present);

private:
    void alarmPresentReplied(QDBusPendingCallWatcher *call);
    void setAlarmPresent(bool present);

    bool m_alarmPresent = false;
};
