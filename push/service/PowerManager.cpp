/*
 * Turns sleep, wake-up and timer requests into calls on one BackgroundActivity and on single-shot
 * timers, whose timeouts come back as the manager's own signals. Three timers are made at
 * construction; the notify timers are made on first use, one per application id, and are kept for
 * reuse. All of them are children of the manager, which is what frees them.
 */
#include "service/PowerManager.h"

#include <keepalive/BackgroundActivity.h>

#include <QLoggingCategory>
#include <QTimer>

#include <iterator>

namespace {

Q_LOGGING_CATEGORY(lcPowerManager, "push.system.powermanager")

struct WakeupFrequency {
    const char *text;
    int seconds;
};

// The row number is the argument of scheduleWakeup(), so the order of the rows matters: 0 waits
// 150 seconds, 1 waits 300.
constexpr WakeupFrequency wakeupFrequencies[] = {{"2.5 minutes", 150}, {"5 minutes", 300}};

} // namespace

namespace System {

PowerManager::PowerManager(QObject *parent)
    : PowerManager(new BackgroundActivity, parent)
{
}

PowerManager::PowerManager(BackgroundActivity *keepAlive, QObject *parent)
    : QObject(parent)
    , m_keepAlive(keepAlive)
    , m_reconfigurationTimer(makeTimer(&PowerManager::reconfigurationTimeout))
    , m_connectionCheckTimer(makeTimer(&PowerManager::connectionCheckTimeout))
    , m_appsWorkTimer(makeTimer(&PowerManager::appsWorkTimeout))
{
    m_keepAlive->setParent(this);
    connect(m_keepAlive, &BackgroundActivity::running, this, &PowerManager::wakeup);
}

PowerManager::~PowerManager() = default;

// Runs inside the constructor's initialiser list, so it may use the QObject base but no member
// that is set later.
QTimer *PowerManager::makeTimer(void (PowerManager::*signal)())
{
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, signal);
    return timer;
}

void PowerManager::preventSleep()
{
    qCDebug(lcPowerManager) << "Preventing system from sleep";
    m_keepAlive->run();
}

void PowerManager::allowSleep()
{
    qCDebug(lcPowerManager) << "Allowing system to sleep";
    m_keepAlive->stop();
}

void PowerManager::scheduleWakeup(int frequency)
{
    // With two rows, 2 or -1 ends here, and the keep-alive stays in the state it had.
    if (frequency < 0 || frequency >= int(std::size(wakeupFrequencies))) {
        qCWarning(lcPowerManager) << "Unknown wake-up frequency" << frequency;
        return;
    }
    const WakeupFrequency &wakeup = wakeupFrequencies[frequency];
    qCDebug(lcPowerManager) << "Scheduling system wake up in" << wakeup.text;
    m_keepAlive->wait(wakeup.seconds);
}

void PowerManager::startReconfigurationTimer(int milliseconds)
{
    m_reconfigurationTimer->start(milliseconds);
}

void PowerManager::stopReconfigurationTimer()
{
    m_reconfigurationTimer->stop();
}

void PowerManager::startConnectionCheckTimer(int milliseconds)
{
    m_connectionCheckTimer->start(milliseconds);
}

void PowerManager::stopConnectionCheckTimer()
{
    m_connectionCheckTimer->stop();
}

void PowerManager::startAppsWorkTimer(int milliseconds)
{
    m_appsWorkTimer->start(milliseconds);
}

void PowerManager::stopAppsWorkTimer()
{
    m_appsWorkTimer->stop();
}

void PowerManager::startNotifyTimer(const QString &applicationId, int milliseconds)
{
    // operator[] adds a null entry for a new id, and the reference lets the assignment below fill
    // it in place.
    QTimer *&timer = m_notifyTimers[applicationId];
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, applicationId] { emit appNotifyTimeout(applicationId); });
    }
    timer->start(milliseconds);
}

void PowerManager::stopNotifyTimer(const QString &applicationId)
{
    // value() gives null for an unknown id without adding an entry. A stopped timer stays in the
    // hash for the next start.
    if (QTimer *timer = m_notifyTimers.value(applicationId))
        timer->stop();
}

} // namespace System
