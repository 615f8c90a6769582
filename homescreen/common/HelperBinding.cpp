/*
 * Takes a window from binding to the surface and output of a helper request. bindWindow() either
 * finds a platform window or leaves the filter on the window; isSurfaceCreated() then picks out
 * the awaited event, and target() looks up both Wayland objects. Screen and window are held in
 * QPointers, which turn null when the object is destroyed.
 */
#include "HelperBinding.h"

#include <homescreen-qt5/Helpers.h>

#include <QDebug>
#include <QPlatformSurfaceEvent>

namespace HomescreenHelpers {

HelperBinding::HelperBinding(QScreen *screen)
    : m_screen(screen)
{
}

bool HelperBinding::bindWindow(QWindow *window, QObject *filter)
{
    // A window bound earlier must not start the helper request for this one when its surface
    // comes.
    if (m_window)
        m_window->removeEventFilter(filter);
    m_window = window;
    if (!window)
        return false;
    if (window->handle())
        return true;
    window->installEventFilter(filter);
    return false;
}

bool HelperBinding::isSurfaceCreated(const QEvent *event)
{
    // The type is checked first, since the cast is valid for PlatformSurface events alone.
    return event->type() == QEvent::PlatformSurface &&
           static_cast<const QPlatformSurfaceEvent *>(event)->surfaceEventType() ==
               QPlatformSurfaceEvent::SurfaceCreated;
}

std::optional<HelperBinding::Target> HelperBinding::target(QObject *filter) const
{
    // Done before the lookups, so the filter is off even when one of them fails.
    if (m_window)
        m_window->removeEventFilter(filter);
    struct ::wl_output *output = HomescreenClient::Helpers::getWlOutput(m_screen);
    if (!output) {
        qWarning() << "Can't retrieve wl_output for screen" << m_screen.data();
        return std::nullopt;
    }
    struct ::wl_surface *surface = HomescreenClient::Helpers::getWlSurface(m_window);
    if (!surface) {
        qWarning() << "Can't retrieve wl_surface for window" << m_window.data();
        return std::nullopt;
    }
    return Target{surface, output};
}

bool HelperBinding::isReady(bool hasHelperObject) const
{
    return hasHelperObject && m_window && m_window->handle();
}

} // namespace HomescreenHelpers
