#pragma once

#include <support/HeadlessWeston.h>

#include <string>

/// The one compositor of this test binary, started by main before the application connects to it.
namespace HelperCompositor {

/// Starts weston with the helper module and points Qt's Wayland platform at it; when weston cannot
/// start, Qt runs offscreen and the tests skip with the reason.
void start();
/// The compositor, or null when it did not start.
TestSupport::HeadlessWeston *instance();
const std::string &unavailableReason();

} // namespace HelperCompositor
