/*
 * Adds two permissions to the regular rules and sets the profile name.
 */
#include "validator/ConfigSystemApp.h"

namespace Configuration {

ConfigSystemApp::ConfigSystemApp()
{
    m_profileName = "systemapp";
    m_permissions.addAll({"PwaControl", "Keystore"});
}

} // namespace Configuration
