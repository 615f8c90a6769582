/*
 * Carries the launcher's calls to the compositor and the compositor's events back into properties.
 * Binding a window, or the later creation of its surface, leads to initialize, which makes the
 * protocol object for the surface and output. Exposure and layer progress set before the helper is
 * ready are held and replayed there, while launches are dropped. Incoming values are stored in the
 * private object, and their change signals go out only when the value differs.
 */
#include "LauncherHelper.h"

#include "HelperNumbers.h"
#include "LauncherHelperManager_p.h"
#include "LauncherHelper_p.h"

#include <homescreen-qt5/Helpers.h>

#include <QDebug>

using HomescreenHelpers::fixedToFloat;
using HomescreenHelpers::floatToFixed;
using HomescreenHelpers::storeIfChanged;

LauncherHelperPrivate::LauncherHelperPrivate(LauncherHelper *helper, LauncherHelperManager *manager, QScreen *screen)
    : QObject(helper)
    , q(helper)
    , manager(manager)
    , binding(screen)
{
}

// The generated base class does not release its protocol object by itself. A helper that was never
// bound has none, hence the check.
LauncherHelperPrivate::~LauncherHelperPrivate()
{
    if (isInitialized())
        destroy();
}

// Catches the surface of a window that was bound before it had one. The event is passed on, so the
// window still handles it.
bool LauncherHelperPrivate::eventFilter(QObject *watched, QEvent *event)
{
    if (HomescreenHelpers::HelperBinding::isSurfaceCreated(event))
        initialize();
    return QObject::eventFilter(watched, event);
}

void LauncherHelperPrivate::initialize()
{
    // Without a target nothing is lost: pending values stay, and the next surface creation tries
    // again.
    const auto target = binding.target(this);
    if (!target)
        return;
    // A helper bound again replaces its protocol object; the compositor learns that the old one is gone.
    if (isInitialized())
        destroy();
    init(manager->d_func()->wrapper.get_launcher_helper(target->surface, target->output));
    if (hasPendingExposed) {
        // Cleared before the call because the setter raises it again if the helper is still not
        // ready, which keeps the value pending.
        hasPendingExposed = false;
        q->setExposed(pendingExposed);
    }
    if (hasPendingLayerProgress) {
        hasPendingLayerProgress = false;
        q->setCurrentLayerProgress(pendingLayerProgress);
    }
}

// The manager's helper set listens to this signal and passes it on as launcherHelperRegistered.
void LauncherHelperPrivate::launcher_helper_registered()
{
    binding.registered = true;
    emit q->registeredChanged();
}

// Wayland fixed numbers have 8 fractional bits, so 128 stands for 0.5.
void LauncherHelperPrivate::launcher_helper_set_layer_progress(wl_fixed_t progress)
{
    if (storeIfChanged(layerProgress, fixedToFloat(progress)))
        emit q->layerProgressChanged();
}

void LauncherHelperPrivate::launcher_helper_set_bar_layer_progress(wl_fixed_t progress)
{
    if (storeIfChanged(barLayerProgress, fixedToFloat(progress)))
        emit q->barLayerProgressChanged();
}

void LauncherHelperPrivate::launcher_helper_set_rotate_animation_running(uint32_t running)
{
    // Any non-zero number counts as true, so 2 after 1 emits nothing.
    if (storeIfChanged(rotateAnimationRunning, running != 0))
        emit q->rotateAnimationRunningChanged();
}

void LauncherHelperPrivate::launcher_helper_set_open_gesture_active(uint32_t active)
{
    if (storeIfChanged(openGestureActive, active != 0))
        emit q->openGestureActiveChanged();
}

void LauncherHelperPrivate::launcher_helper_set_softkeys_panel_height(wl_fixed_t height)
{
    if (storeIfChanged(softkeysPanelHeight, fixedToFloat(height)))
        emit q->softkeysPanelHeightChanged();
}

// The private object is a child of this one and goes with it, so the destructor deletes nothing
// itself.
LauncherHelper::LauncherHelper(QScreen *screen, LauncherHelperManager *manager)
    : QObject(manager)
    , d(new LauncherHelperPrivate(this, manager, screen))
{
}

LauncherHelper::~LauncherHelper() = default;

QScreen *LauncherHelper::screen() const
{
    return d->binding.screen();
}

QWindow *LauncherHelper::bindedWindow() const
{
    return d->binding.window();
}

bool LauncherHelper::isRegistered() const
{
    return d->binding.registered;
}

float LauncherHelper::layerProgress() const
{
    return d->layerProgress;
}

float LauncherHelper::barLayerProgress() const
{
    return d->barLayerProgress;
}

bool LauncherHelper::rotateAnimationRunning() const
{
    return d->rotateAnimationRunning;
}

bool LauncherHelper::openGestureActive() const
{
    return d->openGestureActive;
}

float LauncherHelper::softkeysPanelHeight() const
{
    return d->softkeysPanelHeight;
}

// Initializes at once if the binding allows it; otherwise the event filter does so later. The
// signal goes out on each call, even for the same window.
void LauncherHelper::bindWindow(QWindow *window)
{
    if (d->binding.bindWindow(window, d))
        d->initialize();
    emit bindedWindowChanged();
}

void LauncherHelper::setExposed(bool exposed)
{
    // Only the last value is kept: true and then false before readiness sends a single 0.
    if (!d->isReady()) {
        d->pendingExposed = exposed;
        d->hasPendingExposed = true;
        return;
    }
    d->set_exposed(exposed ? 1 : 0);
}

void LauncherHelper::setCurrentLayerProgress(float currentLayerProgress)
{
    if (!d->isReady()) {
        d->pendingLayerProgress = currentLayerProgress;
        d->hasPendingLayerProgress = true;
        return;
    }
    d->set_current_layer_progress(floatToFixed(currentLayerProgress));
}

// The item's rectangle goes out in steps of 1/256, so a width of 10.5 becomes 2688.
void LauncherHelper::applicationLaunched(const QString &appId, float launcher_item_x, float launcher_item_y,
                                         float launcher_item_width, float launcher_item_height, QWindow *window)
{
    // A launch is a passing event, so unlike exposure and progress it is not kept for later.
    if (!d->isReady())
        return;
    struct ::wl_surface *surface = HomescreenClient::Helpers::getWlSurface(window);
    // The request refers to the window's surface, so a window without one gets a warning and no
    // request.
    if (!surface) {
        qWarning() << "Can't retrieve wl_surface for window" << window;
        return;
    }
    d->application_launched(appId, floatToFixed(launcher_item_x), floatToFixed(launcher_item_y),
                            floatToFixed(launcher_item_width), floatToFixed(launcher_item_height), surface);
}
