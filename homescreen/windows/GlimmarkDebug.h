#pragma once

/// The module's debug switches, read from the environment once when the library is loaded.
namespace GlimmarkDebug {

/// Whether the variable is set to a non-empty value.
bool flagFromEnvironment(const char *name);

/// "GLIMMARK_COMPOSITOR_TOUCH_DEBUG": the gesture filter's touch and progress logs.
bool touch();
/// "GLIMMARK_COMPOSITOR_MOUSE_DEBUG": the gesture filter's mouse logs.
bool mouse();

} // namespace GlimmarkDebug
