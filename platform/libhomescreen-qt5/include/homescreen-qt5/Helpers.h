#pragma once

class QScreen;
class QWindow;
struct wl_output;
struct wl_surface;

namespace HomescreenClient::Helpers {

/// The window's Wayland surface, or null when it has no platform window or is not on Wayland.
struct ::wl_surface *getWlSurface(QWindow *window);
/// The screen's Wayland output, or null when it is not on Wayland.
struct ::wl_output *getWlOutput(QScreen *screen);

} // namespace HomescreenClient::Helpers
