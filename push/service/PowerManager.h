#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class BackgroundActivity;
class QTimer;

namespace System {

/// Keeps the device awake while work is under way, schedules wake-ups from suspend, and runs the
/// single-shot timers that pace the push client and the waiting for applications. Each owner has its
/// own instance; the device stays awake while any of them holds it.
class PowerManager : public QObject {
    Q_OBJECT

public:
    explicit PowerManager(QObject *parent = nullptr);
    /// Uses a ready-made keep-alive, which becomes the manager's child.
    PowerManager(BackgroundActivity *keepAlive, QObject *parent);
    ~PowerManager() override;

public slots:
    virtual void preventSleep();
    virtual void allowSleep();
    /// 0 lets the device sleep until a wake-up every 2.5 minutes, 1 every 5 minutes.
    virtual void scheduleWakeup(int frequency);
    virtual void startReconfigurationTimer(int milliseconds);
    virtual void stopReconfigurationTimer();
    virtual void startConnectionCheckTimer(int milliseconds);
    virtual void stopConnectionCheckTimer();
    virtual void startAppsWorkTimer(int milliseconds);
    virtual void stopAppsWorkTimer();
    /// (Re)starts the one notify timer of the application: starting it again postpones its signal.
    virtual void startNotifyTimer(const QString &applicationId, int milliseconds);
    virtual void stopNotifyTimer(const QString &applicationId);

signals:
    void wakeup();
    void reconfigurationTimeout();
    void connectionCheckTimeout();
    void appsWorkTimeout();
    void appNotifyTimeout(const QString &name);

private:
    QTimer *makeTimer(void (PowerManager::*signal)());

    BackgroundActivity *m_keepAlive;
    QTimer *m_reconfigurationTimer;
    QTimer *m_connectionCheckTimer;
    QTimer *m_appsWorkTimer;
    QHash<QString, QTimer *> m_notifyTimers;
};

} // namespace System
