#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

/// Runs the Qt event loop until the predicate holds; false when the time-out (thirty seconds unless
/// given) passes first.
template <typename Predicate>
bool spinUntil(Predicate predicate, int timeoutMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}
