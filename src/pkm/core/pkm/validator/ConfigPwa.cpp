/*
 * Adds a single permission to the regular rules and sets the profile name.
 */
#include "validator/ConfigPwa.h"

namespace Configuration {

ConfigPwa::ConfigPwa()
{
    m_profileName = "pwa";
    m_permissions.add("PwaRunner");
}

} // namespace Configuration
