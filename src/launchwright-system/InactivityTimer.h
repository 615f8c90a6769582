#pragma once

#include <QObject>

namespace Launchwright {

class InactivityTimerPrivate;

/// Fires once every watched object has been idle for the whole interval. A watched object has a
/// bool property "isIdle" and a notify signal "isIdleChanged()"; the timer never owns it.
class InactivityTimer : public QObject {
    Q_OBJECT

public:
    explicit InactivityTimer(int intervalMs, QObject *parent = nullptr);
    ~InactivityTimer() override;

    void watch(QObject *object);

signals:
    void timeout();

private:
    friend class InactivityTimerPrivate;
    InactivityTimerPrivate *const d;
};

} // namespace Launchwright
