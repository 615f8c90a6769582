/*
 * Carries the top menu's traffic in both directions. Compositor events arrive in the private
 * class, which stores changed values and emits the public object's signals. Requests go the other
 * way and need a ready protocol object, which initialize() creates once the bound window has a
 * surface. Until then the three setters keep their latest value for initialize() to replay, while
 * unlock and applicationLaunched are dropped.
 */
#include "TopMenuHelper.h"

#include "HelperNumbers.h"
#include "TopMenuHelperManager_p.h"
#include "TopMenuHelper_p.h"

#include <QDebug>

#include <wayland-client-core.h>

using HomescreenHelpers::fixedToFloat;
using HomescreenHelpers::floatToFixed;
using HomescreenHelpers::storeIfChanged;

namespace {

// The version of topmenu_helper from which application_launched exists.
constexpr uint32_t applicationLaunchedSince = 3;

} // namespace

// As a child of the helper, this object is deleted by QObject when the helper goes.
TopMenuHelperPrivate::TopMenuHelperPrivate(TopMenuHelper *helper, TopMenuHelperManager *manager, QScreen *screen)
    : QObject(helper)
    , q(helper)
    , manager(manager)
    , binding(screen)
{
}

TopMenuHelperPrivate::~TopMenuHelperPrivate()
{
    // Without a surface no protocol object was ever made, and there is nothing to destroy.
    if (isInitialized())
        destroy();
}

bool TopMenuHelperPrivate::eventFilter(QObject *watched, QEvent *event)
{
    // A window may be bound before its platform surface exists; this event is then the moment to
    // create the protocol object. The event is passed on, so the window still handles it.
    if (HomescreenHelpers::HelperBinding::isSurfaceCreated(event))
        initialize();
    return QObject::eventFilter(watched, event);
}

void TopMenuHelperPrivate::initialize()
{
    // With no target yet, nothing is touched: pending values stay stored for a later call.
    const auto target = binding.target(this);
    if (!target)
        return;
    // A second call, for a new surface or another window, replaces the protocol object; the old
    // one has to go first because init() overwrites the pointer to it.
    if (isInitialized())
        destroy();
    init(manager->d_func()->wrapper.get_topmenu_helper(target->surface, target->output));
    // Each flag is cleared before its setter runs, because a setter that finds the helper not
    // ready stores the value and raises the flag again; clearing afterwards would lose it. Only
    // the last value is replayed: setExposed(true) and then setExposed(false) before this point
    // send a single 0.
    if (hasPendingExposed) {
        hasPendingExposed = false;
        q->setExposed(pendingExposed);
    }
    if (hasPendingClockAreaBaseHeight) {
        hasPendingClockAreaBaseHeight = false;
        q->setClockAreaBaseHeight(pendingClockAreaBaseHeight);
    }
    if (hasPendingLayerProgress) {
        hasPendingLayerProgress = false;
        q->setCurrentLayerProgress(pendingLayerProgress);
    }
}

void TopMenuHelperPrivate::topmenu_helper_registered()
{
    binding.registered = true;
    emit q->registeredChanged();
}

void TopMenuHelperPrivate::topmenu_helper_set_layer_progress(wl_fixed_t progress)
{
    const float value = fixedToFloat(progress);
    // Right after the open gesture changed, the progress is announced even when equal.
    if (forceLayerProgress) {
        // One-shot: with the progress at 0, a gesture change followed by two events of 0 gives one
        // signal, for the first event.
        forceLayerProgress = false;
        layerProgress = value;
        emit q->layerProgressChanged();
        return;
    }
    if (storeIfChanged(layerProgress, value))
        emit q->layerProgressChanged();
}

void TopMenuHelperPrivate::topmenu_helper_set_open(uint32_t open, uint32_t force)
{
    // Here setOpen is a signal, not a setter: nothing is stored, so a listener connected later
    // cannot read the request back.
    emit q->setOpen(open != 0, force != 0);
}

void TopMenuHelperPrivate::topmenu_helper_set_open_gesture_active(uint32_t active)
{
    // A repeated value returns here and does not arm the forced progress signal.
    if (!storeIfChanged(openGestureActive, active != 0))
        return;
    forceLayerProgress = true;
    emit q->openGestureActiveChanged();
}

void TopMenuHelperPrivate::topmenu_helper_set_topmost_window_orientation(uint32_t orientation)
{
    // The number is taken directly as Qt's enum value, so 2 becomes Qt::LandscapeOrientation.
    if (storeIfChanged(topmostWindowOrientation, static_cast<Qt::ScreenOrientation>(orientation)))
        emit q->topmostWindowOrientationChanged();
}

void TopMenuHelperPrivate::topmenu_helper_lock_code_entry_closed()
{
    emit q->lockCodeEntryClosed();
}

void TopMenuHelperPrivate::topmenu_helper_set_horizontal_alignment(uint32_t alignment)
{
    // The protocol's numbers differ from the alignment flags: 0 becomes AlignLeft (1), 2 becomes
    // AlignRight (2), and 1 or an unknown value stays AlignHCenter (4).
    TopMenuHelper::HAlignment mapped = TopMenuHelper::AlignHCenter;
    if (alignment == TopMenuHelper::Left)
        mapped = TopMenuHelper::AlignLeft;
    else if (alignment == TopMenuHelper::Right)
        mapped = TopMenuHelper::AlignRight;
    if (storeIfChanged(horizontalAlignment, mapped))
        emit q->horizontalAlignmentChanged();
}

void TopMenuHelperPrivate::topmenu_helper_set_softkeys_panel_height(wl_fixed_t height)
{
    if (storeIfChanged(softkeysPanelHeight, fixedToFloat(height)))
        emit q->softkeysPanelHeightChanged();
}

// The manager is the parent, so a helper cannot outlive it.
TopMenuHelper::TopMenuHelper(QScreen *screen, TopMenuHelperManager *manager)
    : QObject(manager)
    , d(new TopMenuHelperPrivate(this, manager, screen))
{
}

TopMenuHelper::~TopMenuHelper() = default;

QScreen *TopMenuHelper::screen() const
{
    return d->binding.screen();
}

QWindow *TopMenuHelper::bindedWindow() const
{
    return d->binding.window();
}

bool TopMenuHelper::isRegistered() const
{
    return d->binding.registered;
}

float TopMenuHelper::layerProgress() const
{
    return d->layerProgress;
}

bool TopMenuHelper::openGestureActive() const
{
    return d->openGestureActive;
}

Qt::ScreenOrientation TopMenuHelper::topmostWindowOrientation() const
{
    return d->topmostWindowOrientation;
}

TopMenuHelper::HAlignment TopMenuHelper::horizontalAlignment() const
{
    return d->horizontalAlignment;
}

float TopMenuHelper::softkeysPanelHeight() const
{
    return d->softkeysPanelHeight;
}

void TopMenuHelper::bindWindow(QWindow *window)
{
    // True means the protocol object can be made now; otherwise eventFilter does it later. The
    // signal below is emitted in either case.
    if (d->binding.bindWindow(window, d))
        d->initialize();
    emit bindedWindowChanged();
}

void TopMenuHelper::unlock()
{
    // Not queued: an unlock asked for too early is lost rather than sent later.
    if (d->isReady())
        d->topmenu_helper::unlock();
}

void TopMenuHelper::setExposed(bool exposed)
{
    // Overwrites an earlier pending value; initialize() sends what is left.
    if (!d->isReady()) {
        d->pendingExposed = exposed;
        d->hasPendingExposed = true;
        return;
    }
    d->set_exposed(exposed ? 1 : 0);
}

void TopMenuHelper::setClockAreaBaseHeight(float clockAreaBaseHeight)
{
    if (!d->isReady()) {
        d->pendingClockAreaBaseHeight = clockAreaBaseHeight;
        d->hasPendingClockAreaBaseHeight = true;
        return;
    }
    d->set_clock_area_base_height(floatToFixed(clockAreaBaseHeight));
}

void TopMenuHelper::setCurrentLayerProgress(float currentLayerProgress)
{
    if (!d->isReady()) {
        d->pendingLayerProgress = currentLayerProgress;
        d->hasPendingLayerProgress = true;
        return;
    }
    d->set_current_layer_progress(floatToFixed(currentLayerProgress));
}

void TopMenuHelper::applicationLaunched()
{
    // Launches are not queued either, so one reported before the helper is ready is never sent.
    if (!d->isReady())
        return;
    // Sent on an older object, the request would be a protocol error that ends this program.
    const uint32_t version = wl_proxy_get_version(reinterpret_cast<struct ::wl_proxy *>(d->object()));
    // A protocol object inherits its version from the manager it was requested from. On a version
    // 2 object the call ends here with a warning; from 3 on it is sent.
    if (version < applicationLaunchedSince) {
        qWarning() << "application_launched needs topmenu_helper version" << applicationLaunchedSince
                   << "but the compositor's is" << version << "- not sent";
        return;
    }
    d->application_launched();
}
