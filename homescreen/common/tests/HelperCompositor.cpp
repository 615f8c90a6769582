/*
 * Owns the test binary's compositor and sets the environment Qt reads when the application is
 * created, so start() must run before that.
 */
#include "HelperCompositor.h"

#include <QtGlobal>

#include <memory>

namespace HelperCompositor {

namespace {

std::unique_ptr<TestSupport::HeadlessWeston> compositor;
// Answers for the case that start() was never called; a failed start replaces it.
std::string reason = "the compositor was not started";

} // namespace

void start()
{
    try {
        compositor = std::make_unique<TestSupport::HeadlessWeston>(HOMESCREEN_HELPERS_MODULE);
    } catch (const std::exception &error) {
        reason = error.what();
        // Qt still gets a platform that needs no display, so the binary can run and skip its
        // tests.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return;
    }
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(compositor->runtimeDir()));
    qputenv("WAYLAND_DISPLAY", QByteArray::fromStdString(compositor->socketName()));
    qputenv("QT_QPA_PLATFORM", "wayland");
    qputenv("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1");
    qputenv("QT_QUICK_BACKEND", "software");
}

TestSupport::HeadlessWeston *instance()
{
    return compositor.get();
}

const std::string &unavailableReason()
{
    return reason;
}

} // namespace HelperCompositor
