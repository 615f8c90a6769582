#include "devicestate/WatcherSubscription.h"

#include <utility>

namespace DeviceState {

WatcherSubscription::WatcherSubscription(QObject *owner, std::function<void()> subscribe,
                                         std::function<void()> unsubscribe)
    : m_owner(owner)
    , m_subscribe(std::move(subscribe))
    , m_unsubscribe(std::move(unsubscribe))
{
}

void WatcherSubscription::receiverAdded()
{
    QMutexLocker lock(&m_mutex);
    ++m_receivers;
    if (!m_subscribed) {
        m_subscribe();
        m_subscribed = true;
    }
}

void WatcherSubscription::receiverRemoved()
{
    QMutexLocker lock(&m_mutex);
    // Posting an event takes none of the signal-slot locks. A call still queued when the owner is
    // destroyed is dropped with it.
    if (--m_receivers == 0)
        QMetaObject::invokeMethod(
            m_owner, [this] { dropIfUnused(); }, Qt::QueuedConnection);
}

void WatcherSubscription::dropIfUnused()
{
    QMutexLocker lock(&m_mutex);
    if (m_receivers != 0 || !m_subscribed)
        return;
    m_unsubscribe();
    m_subscribed = false;
}

} // namespace DeviceState
