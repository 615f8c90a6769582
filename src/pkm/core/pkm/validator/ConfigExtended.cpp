/*
 * Widens the regular rules with VPN, QML and extension locations and the names that go with them.
 * The auth and MDM profiles derive from this class, so an entry added here reaches them too.
 */
#include "validator/ConfigExtended.h"

namespace Configuration {

using Pattern = MatchList::Pattern;

ConfigExtended::ConfigExtended()
{
    m_profileName = "extended";
    m_exclusiveCapability = "";
    // The group (|64) matches nothing or "64", so one pattern covers both /usr/lib/ and
    // /usr/lib64/.
    m_allowedPaths.addAll({
        Pattern{R"(^\/usr\/lib(|64)\/connman\/plugins-vpn\/.*$)"},
        Pattern{R"(^\/etc\/connman\/.*$)"},
        Pattern{R"(^\/usr\/share\/kestrane-vpn\/.*$)"},
        Pattern{R"(^\/usr\/lib(|64)\/qt5\/qml\/.*$)"},
        Pattern{R"(^\/usr\/lib(|64)\/3rdparty\/.*$)"},
        Pattern{R"(^\/opt\/extension\/p11-kit-modules\/.*$)"},
        Pattern{R"(^\/opt\/extension\/qca-plugins\/.*$)"},
    });
    m_permissions.addAll({"LogSecurityEvents", "VPN"});
    m_allowedLibraries.add("libzyllog.so.1");
    // Matches "libsystemd.so.0" alone or followed by a version in parentheses.
    m_deprecatedLibraries.add(Pattern{R"(^libsystemd\.so\.0(?:\(.*\))?$)"});
    m_allowedRequires.add("connman-qt5");
    m_allowedQmlImports.add("Kestrane.Settings.Networking.Vpn 1.0");
    m_deprecatedQmlImports.addAll({"Kestrane.Glimmark 1.0", "Kestrane.Glimmark 1.1"});
}

} // namespace Configuration
