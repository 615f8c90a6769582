/*
 * Adds the launcher's desktop entry, a security-event permission and three libraries to what the
 * regular rules already hold when this constructor body runs.
 */
#include "validator/ConfigAntivirus.h"

namespace Configuration {

ConfigAntivirus::ConfigAntivirus()
{
    m_profileName = "antivirus";
    m_exclusiveCapability = "";
    m_allowedPaths.add("/etc/av-launcher/antivirus.desktop");
    m_permissions.add("LogSecurityEvents");
    m_allowedLibraries.addAll({"libdbus-glib-1.so.2", "libkeepalive-glib.so.1", "libzyllog.so.1"});
}

} // namespace Configuration
