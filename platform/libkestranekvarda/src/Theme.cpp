/*
 * Hands out one process-wide theme, built on first use.
 */
#include "Kvarda/Theme.h"

namespace Kvarda {

Theme *Theme::instance()
{
    static Theme theme;
    return &theme;
}

} // namespace Kvarda
