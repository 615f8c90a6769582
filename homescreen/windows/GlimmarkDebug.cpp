/*
 * Reads both switches during static initialisation, so later environment changes have no effect;
 * any non-empty value, even 0, turns one on.
 */
#include "GlimmarkDebug.h"

#include <QtGlobal>

namespace GlimmarkDebug {

bool flagFromEnvironment(const char *name)
{
    return !qEnvironmentVariableIsEmpty(name);
}

namespace {

const bool touchDebug = flagFromEnvironment("GLIMMARK_COMPOSITOR_TOUCH_DEBUG");
const bool mouseDebug = flagFromEnvironment("GLIMMARK_COMPOSITOR_MOUSE_DEBUG");

} // namespace

bool touch()
{
    return touchDebug;
}

bool mouse()
{
    return mouseDebug;
}

} // namespace GlimmarkDebug
