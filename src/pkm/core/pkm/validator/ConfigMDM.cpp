/*
 * Extends the already filled extended tables with device-management permissions, libraries and QML
 * imports. The assignments replace the name and capability set further up the chain, while the
 * lists keep their inherited entries.
 */
#include "validator/ConfigMDM.h"

namespace Configuration {

ConfigMDM::ConfigMDM()
{
    m_profileName = "mdm";
    m_exclusiveCapability = "mdm-client";
    m_permissions.addAll({"AccessSecurityLog", "SetguardAdmin"});
    m_allowedLibraries.add("liblocation-settings-qt5.so.0");
    m_unstableLibraries.addAll({
        "libkestranemdm.so.0",
        "libkestranepolicy.so.0",
        "libsystemsettings.so.0",
        "libvintasignonuiservice-qt5.so.0",
        "libsignon-qt5.so.1",
        "liblocation-settings-qt5.so.0",
    });
    m_unstableQmlImports.addAll({"Kestrane.Mdm 1.0", "Kestrane.Policy 1.0"});
}

} // namespace Configuration
