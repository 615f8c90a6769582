/*
 * Counts the holders of one process-wide background activity: the first reference runs it, the
 * last one given back stops it, and a removal with none taken only logs a warning.
 */
#include "KeepaliveSingleton.h"

#include <QDebug>
#include <keepalive/BackgroundActivity.h>

namespace Core {

KeepaliveSingleton *KeepaliveSingleton::instance()
{
    static auto *holder = new KeepaliveSingleton;
    return holder;
}

KeepaliveSingleton::KeepaliveSingleton()
    : m_activity(new BackgroundActivity)
{
}

void KeepaliveSingleton::addKeepalive()
{
    if (m_count == 0)
        m_activity->run();
    ++m_count;
}

void KeepaliveSingleton::removeKeepalive()
{
    if (m_count < 1) {
        qWarning() << "Mismatch removing keepalive";
        return;
    }
    if (--m_count == 0)
        m_activity->stop();
}

} // namespace Core
