#pragma once

#include <QObject>
#include <memory>

namespace Core {

class WakeupTimerPrivate;

/// A single-shot timer that also fires while the device sleeps, by having the platform wake it.
class WakeupTimer : public QObject {
    Q_OBJECT
public:
    explicit WakeupTimer(QObject *parent = nullptr);
    ~WakeupTimer() override;

    /// Arms the timer from any state; `timeout` follows once.
    void start(int seconds);

signals:
    void timeout();

private:
    std::unique_ptr<WakeupTimerPrivate> d;
};

} // namespace Core
