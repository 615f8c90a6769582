// Makes an OpenGL context on the display that the environment names and lets a texture cache read
// the real EGL display's extensions. Prints whether the platform's EGL display is the context's,
// the display's extensions and the cache's three flags; exits 2 when no context can be made there.
#include "EglFunctions.h"
#include "TextureCache.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QTextStream>

#include <EGL/egl.h>

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface))
        return 2;

    const char *extensions = eglQueryString(eglGetCurrentDisplay(), EGL_EXTENSIONS);
    Talvor::FrameFlow::TextureCache cache;
    cache.initialize();
    QTextStream out(stdout);
    const EGLDisplay display = Talvor::FrameFlow::eglFunctions().nativeDisplay();
    out << "display " << (display != EGL_NO_DISPLAY && display == eglGetCurrentDisplay()) << '\n'
        << "extensions " << (extensions ? extensions : "") << '\n'
        << "hybris " << cache.hasHybrisBuffers() << '\n'
        << "dmabuf " << cache.hasDmaBufImport() << '\n'
        << "modifiers " << cache.hasDmaBufModifiers() << '\n';
    context.doneCurrent();
    return 0;
}
