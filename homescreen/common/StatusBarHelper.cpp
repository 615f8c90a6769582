/*
 * Turns the compositor's status bar events into properties for the scene; apart from creating and
 * destroying the protocol object it sends nothing back. Binding a window, or the later creation of
 * its surface, leads to initialize, which makes that object for the surface and output. Each event
 * is mapped to a Qt value, stored in the private object and announced only if it differs from the
 * stored one.
 */
#include "StatusBarHelper.h"

#include "HelperNumbers.h"
#include "StatusBarHelperManager_p.h"
#include "StatusBarHelper_p.h"

using HomescreenHelpers::fixedToFloat;
using HomescreenHelpers::storeIfChanged;

StatusBarHelperPrivate::StatusBarHelperPrivate(StatusBarHelper *helper, StatusBarHelperManager *manager,
                                               QScreen *screen)
    : QObject(helper)
    , q(helper)
    , manager(manager)
    , binding(screen)
{
}

// A helper whose window never got a surface has no protocol object to destroy.
StatusBarHelperPrivate::~StatusBarHelperPrivate()
{
    if (isInitialized())
        destroy();
}

// Only watches for the surface's creation; the event still reaches the window.
bool StatusBarHelperPrivate::eventFilter(QObject *watched, QEvent *event)
{
    if (HomescreenHelpers::HelperBinding::isSurfaceCreated(event))
        initialize();
    return QObject::eventFilter(watched, event);
}

void StatusBarHelperPrivate::initialize()
{
    // Without a target there is nothing to attach to yet, and the next surface creation calls this
    // again.
    const auto target = binding.target(this);
    if (!target)
        return;
    // On a second binding the old object must go first, as init overwrites the only pointer to it.
    if (isInitialized())
        destroy();
    init(manager->d_func()->wrapper.get_statusbar_helper(target->surface, target->output));
}

// Emits on each event without comparing; the manager's helper set relays the signal.
void StatusBarHelperPrivate::statusbar_helper_registered()
{
    binding.registered = true;
    emit q->registeredChanged();
}

void StatusBarHelperPrivate::statusbar_helper_set_color_scheme(uint32_t scheme)
{
    // Numbers other than 0 and 1 fall back to the default, so an unknown scheme from the
    // compositor never leaves an undefined enum value.
    StatusBarHelper::ColorScheme mapped = StatusBarHelper::DefaultColorScheme;
    if (scheme == 0)
        mapped = StatusBarHelper::LightOnDark;
    else if (scheme == 1)
        mapped = StatusBarHelper::DarkOnLight;
    if (storeIfChanged(colorScheme, mapped))
        emit q->colorSchemeChanged();
}

void StatusBarHelperPrivate::statusbar_helper_set_display_mode(uint32_t mode)
{
    // The cast relies on the enum using the protocol's numbers 0 to 2; a mode of 3 becomes
    // DefaultDisplayMode.
    const auto mapped =
        mode <= 2 ? static_cast<StatusBarHelper::DisplayMode>(mode) : StatusBarHelper::DefaultDisplayMode;
    if (storeIfChanged(displayMode, mapped))
        emit q->displayModeChanged();
}

void StatusBarHelperPrivate::statusbar_helper_set_in_lock_screen_mode(uint32_t enabled)
{
    // The comparison is made on the bool, so 1 followed by 5 emits once.
    if (storeIfChanged(inLockScreenMode, enabled != 0))
        emit q->inLockScreenModeChanged();
}

void StatusBarHelperPrivate::statusbar_helper_set_background_gradient_visible(uint32_t visible)
{
    if (storeIfChanged(backgroundGradientVisible, visible != 0))
        emit q->backgroundGradientVisibleChanged();
}

void StatusBarHelperPrivate::statusbar_helper_set_background_color(const QString &color)
{
    // An empty or unreadable name gives the invalid colour: no background colour.
    QColor parsed;
    if (!color.isEmpty())
        parsed.setNamedColor(color);
    // Two unreadable names in a row both give the invalid colour, so the second emits nothing.
    if (storeIfChanged(backgroundColor, parsed))
        emit q->backgroundColorChanged();
}

void StatusBarHelperPrivate::statusbar_helper_set_background_opacity(wl_fixed_t opacity)
{
    // Sent as a fixed number with 8 fractional bits: 256 is fully opaque, 64 is 0.25.
    if (storeIfChanged(backgroundOpacity, fixedToFloat(opacity)))
        emit q->backgroundOpacityChanged();
}

// The manager owns the helper and the helper owns its private object, so neither needs an explicit
// delete here.
StatusBarHelper::StatusBarHelper(QScreen *screen, StatusBarHelperManager *manager)
    : QObject(manager)
    , d(new StatusBarHelperPrivate(this, manager, screen))
{
}

StatusBarHelper::~StatusBarHelper() = default;

QScreen *StatusBarHelper::screen() const
{
    return d->binding.screen();
}

QWindow *StatusBarHelper::bindedWindow() const
{
    return d->binding.window();
}

StatusBarHelper::ColorScheme StatusBarHelper::colorScheme() const
{
    return d->colorScheme;
}

StatusBarHelper::DisplayMode StatusBarHelper::displayMode() const
{
    return d->displayMode;
}

bool StatusBarHelper::inLockScreenMode() const
{
    return d->inLockScreenMode;
}

bool StatusBarHelper::isRegistered() const
{
    return d->binding.registered;
}

bool StatusBarHelper::backgroundGradientVisible() const
{
    return d->backgroundGradientVisible;
}

float StatusBarHelper::backgroundOpacity() const
{
    return d->backgroundOpacity;
}

QColor StatusBarHelper::backgroundColor() const
{
    return d->backgroundColor;
}

// Derived from the colour, so it has no stored flag and can change only along with
// backgroundColorChanged.
bool StatusBarHelper::hasBackgroundColor() const
{
    return d->backgroundColor.isValid();
}

void StatusBarHelper::bindWindow(QWindow *window)
{
    // If the binding cannot proceed yet, the event filter calls initialize later.
    if (d->binding.bindWindow(window, d))
        d->initialize();
    // Emitted on each call, even when the window stays the same.
    emit bindedWindowChanged();
}
