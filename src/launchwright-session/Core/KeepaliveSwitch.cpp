/*
 * Passes only changes of state to the shared count, so repeated enable or disable calls move it
 * once at most.
 */
#include "KeepaliveSwitch.h"

#include "KeepaliveSingleton.h"

namespace Core {

KeepaliveSwitch::~KeepaliveSwitch()
{
    disable();
}

void KeepaliveSwitch::enable()
{
    if (m_on)
        return;
    KeepaliveSingleton::instance()->addKeepalive();
    m_on = true;
}

void KeepaliveSwitch::disable()
{
    if (!m_on)
        return;
    KeepaliveSingleton::instance()->removeKeepalive();
    m_on = false;
}

} // namespace Core
