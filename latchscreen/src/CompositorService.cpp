/*
 * Puts its parent on D-Bus: calls go to parent(), and the cast is valid because the constructor
 * accepts only a CompositorPrivate.
 */
#include "CompositorService.h"

#include "CompositorPrivate.h"

#include <unistd.h>

CompositorService::CompositorService(Talvor::CompositorPrivate *parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

int CompositorService::privateTopmostWindowProcessId()
{
    return static_cast<int>(::getppid());
}

void CompositorService::setUpdatesEnabled(bool enabled)
{
    static_cast<Talvor::CompositorPrivate *>(parent())->setUpdatesEnabled(enabled);
}
