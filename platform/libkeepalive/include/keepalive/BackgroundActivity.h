#pragma once

#include <QObject>

class QTimer;

/// Holds the device awake while work runs, and lets it sleep until a wake-up of a chosen frequency.
///
/// Stopped: the device may sleep. Running: it is held awake. Waiting: it sleeps until the wake-up,
/// which makes the activity run again and signals `running`. Every change is also told to the
/// platform's keep-alive service on the system bus, which may wake a waiting activity first.
class BackgroundActivity : public QObject {
    Q_OBJECT

public:
    enum State { Stopped, Waiting, Running };
    Q_ENUM(State)

    /// Environment variable holding a factor (above 0, at most 1) for every wait, so that tests need
    /// not wait minutes for a wake-up.
    static constexpr const char *TimeFactorVariable = "KEEPALIVE_TIME_FACTOR";

    explicit BackgroundActivity(QObject *parent = nullptr);
    /// A destroyed activity neither holds the device awake nor waits.
    ~BackgroundActivity() override;

    State state() const { return m_state; }
    bool isRunning() const { return m_state == Running; }
    /// The frequency in seconds of the latest `wait`; 0 before the first one.
    int wakeupFrequency() const { return m_frequency; }

public slots:
    void run();
    void stop();
    /// Lets the device sleep until the next wake-up `seconds` from now; a frequency below 1 is refused.
    void wait(int seconds);
    /// Lets the device sleep until a wake-up between `fromSeconds` and `toSeconds` from now.
    void wait(int fromSeconds, int toSeconds);

signals:
    /// The activity runs again after a wait.
    void running();

private slots:
    void onServiceRunning(const QString &activity);

private:
    void wakeUp();
    void tell(const QString &method, const QVariantList &arguments);

    QTimer *m_wakeup;
    State m_state = Stopped;
    int m_frequency = 0;
    QString m_name;
};
