/*
 * Holds the countdown and the watched objects for InactivityTimer.
 */
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace Launchwright {

class InactivityTimer;

class InactivityTimerPrivate : public QObject {
    Q_OBJECT

public:
    InactivityTimerPrivate(int intervalMs, InactivityTimer *q);

    bool allIdle() const;

public slots:
    void onIdleChanged();

public:
    QTimer countdown;
    // QPointer turns null when its object is destroyed, so no dangling pointer is read.
    QList<QPointer<QObject>> watched;
    InactivityTimer *const q;

private:
    void onCountdownExpired();
};

} // namespace Launchwright
