/*
 * Finds the native Wayland objects behind Qt windows and screens. Both functions check the Qt
 * object and its platform handle, then ask the platform's native interface for a resource by name.
 */
#include <homescreen-qt5/Helpers.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

namespace HomescreenClient::Helpers {

struct ::wl_surface *getWlSurface(QWindow *window)
{
    // Qt's Wayland native interface dereferences the platform window without checking it.
    if (!window || !window->handle())
        return nullptr;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    if (!native)
        return nullptr;
    // The lookup returns an untyped pointer, so the cast holds only for this key.
    return static_cast<struct ::wl_surface *>(native->nativeResourceForWindow("surface", window));
}

struct ::wl_output *getWlOutput(QScreen *screen)
{
    if (!screen || !screen->handle())
        return nullptr;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    if (!native)
        return nullptr;
    return static_cast<struct ::wl_output *>(native->nativeResourceForScreen("output", screen));
}

} // namespace HomescreenClient::Helpers
