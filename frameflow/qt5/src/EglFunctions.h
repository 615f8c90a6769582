#pragma once

// The EGL entry points the video output uses, behind one table so that tests can put their own
// in place of the driver's.

#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace Talvor {
namespace FrameFlow {

struct EglFunctions {
    __eglMustCastToProperFunctionPointerType (*getProcAddress)(const char *name);
    const char *(*queryString)(EGLDisplay display, EGLint name);
    EGLint (*getError)();
    /// The platform integration's "egldisplay" resource.
    EGLDisplay (*nativeDisplay)();
};

const EglFunctions &eglFunctions();
/// Replaces the table; null puts the real one back. Only while no cache is in use.
void setEglFunctions(const EglFunctions *functions);

} // namespace FrameFlow
} // namespace Talvor
