#pragma once

#include <QMutex>
#include <QObject>
#include <functional>

namespace DeviceState {

/// A watcher's D-Bus subscription, made while its public signal has receivers: the first receiver
/// subscribes at once, and the subscription is undone once the last one has left.
///
/// Qt tells a watcher that a receiver left while holding one of its signal-slot locks when the
/// receiver is destroyed still connected, and no QObject function, a bus connection's disconnect
/// among them, may run under that lock: the subscription is undone later, from the event loop of
/// the owner's thread, and kept when a receiver came back in between.
class WatcherSubscription {
public:
    WatcherSubscription(QObject *owner, std::function<void()> subscribe, std::function<void()> unsubscribe);

    void receiverAdded();
    void receiverRemoved();

private:
    void dropIfUnused();

    QObject *m_owner;
    std::function<void()> m_subscribe;
    std::function<void()> m_unsubscribe;
    QMutex m_mutex;
    qint64 m_receivers = 0;
    bool m_subscribed = false;
};

} // namespace DeviceState
