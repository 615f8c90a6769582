/*
 * Reads three memory-check timings from a settings file once, in the constructor, and computes
 * score adjustments from start flags without using those settings.
 */
#include "OomController.h"

#include "Core/RootFs.h"

#include <QSettings>

namespace Core {

class OomControllerPrivate {
public:
    int checkInterval = 5000;
    int lowMemoryCheckInterval = 1000;
    int unfreezeTimeout = 5000;
};

OomController::OomController()
    : d(new OomControllerPrivate)
{
    const QSettings config(rootFsPrefix() + QStringLiteral("/etc/launchwright/oom.cfg"), QSettings::IniFormat);
    // The initial member value is passed as the default, so an absent key keeps it, here 5000.
    d->checkInterval = config.value(QStringLiteral("CheckIntervalMsec"), d->checkInterval).toInt();
    d->lowMemoryCheckInterval =
        config.value(QStringLiteral("CheckIntervalMsecLowMem"), d->lowMemoryCheckInterval).toInt();
    d->unfreezeTimeout = config.value(QStringLiteral("NotificationUnfreezeMsec"), d->unfreezeTimeout).toInt();
}

OomController::~OomController() = default;

int OomController::scoreAdjustment(int flags)
{
    // The two bits add up: flags 1 or 2 give -100, 3 gives -200, and 4 gives 0 as other bits are
    // ignored.
    return ((flags & 1) ? -100 : 0) + ((flags & 2) ? -100 : 0);
}

int OomController::checkInterval() const
{
    return d->checkInterval;
}

int OomController::lowMemoryCheckInterval() const
{
    return d->lowMemoryCheckInterval;
}

int OomController::unfreezeTimeout() const
{
    return d->unfreezeTimeout;
}

} // namespace Core
