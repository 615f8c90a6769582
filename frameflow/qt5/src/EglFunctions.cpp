/*
 * Keeps one process-wide pointer to the EGL table in use, swapped and read atomically, with the
 * real driver functions as the default.
 */
#include "EglFunctions.h"

#include <QGuiApplication>
#include <qpa/qplatformnativeinterface.h>

#include <atomic>

namespace Talvor {
namespace FrameFlow {
namespace {

EGLDisplay platformDisplay()
{
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    return native ? static_cast<EGLDisplay>(native->nativeResourceForIntegration("egldisplay")) : EGL_NO_DISPLAY;
}

const EglFunctions realFunctions = {eglGetProcAddress, eglQueryString, eglGetError, platformDisplay};
std::atomic<const EglFunctions *> current{&realFunctions};

} // namespace

const EglFunctions &eglFunctions()
{
    // The table is referenced, not copied, so an installed one must outlive its use.
    return *current.load();
}

void setEglFunctions(const EglFunctions *functions)
{
    current.store(functions ? functions : &realFunctions);
}

} // namespace FrameFlow
} // namespace Talvor
