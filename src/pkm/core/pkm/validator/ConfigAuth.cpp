/*
 * Adds one settings file, three permissions and libudev to the extended rules.
 */
#include "validator/ConfigAuth.h"

namespace Configuration {

using Pattern = MatchList::Pattern;

ConfigAuth::ConfigAuth()
{
    m_profileName = "auth";
    m_exclusiveCapability = "";
    m_allowedPaths.add("/etc/userdata-wiper/override.json");
    m_permissions.addAll({"AuthService", "SerialNumber", "UserdataWiper"});
    // The optional group accepts both the bare "libudev.so.1" and a versioned form such as
    // "libudev.so.1(LIBUDEV_183)".
    m_allowedLibraries.add(Pattern{R"(^libudev\.so\.1(?:\(LIBUDEV_.*\))?$)"});
}

} // namespace Configuration
