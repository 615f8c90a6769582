#pragma once

#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <optional>

class QEvent;
struct wl_output;
struct wl_surface;

namespace HomescreenHelpers {

/// What the private part of every helper keeps besides its protocol's own state: its screen, the
/// window bound to it and whether the compositor registered it, with the steps that take a bound
/// window to the surface and output of the helper request.
class HelperBinding {
public:
    /// The surface and output that the helper request names.
    struct Target {
        struct ::wl_surface *surface;
        struct ::wl_output *output;
    };

    explicit HelperBinding(QScreen *screen);

    /// Binds the window (null unbinds). True when it already has a platform window, so that the
    /// helper request can go out now; otherwise the filter waits on the window for its surface.
    bool bindWindow(QWindow *window, QObject *filter);
    /// Whether the event tells that the filtered window's platform surface was created.
    static bool isSurfaceCreated(const QEvent *event);
    /// Takes the filter off the window and finds the surface and output of the helper request;
    /// none, with a warning, when either is missing.
    std::optional<Target> target(QObject *filter) const;
    /// Whether requests can go out: the helper object exists, the bound window is alive and has a
    /// platform window.
    bool isReady(bool hasHelperObject) const;

    QScreen *screen() const { return m_screen; }
    QWindow *window() const { return m_window; }

    bool registered = false;

private:
    QPointer<QScreen> m_screen;
    QPointer<QWindow> m_window;
};

} // namespace HomescreenHelpers
