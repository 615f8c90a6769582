#include "validator/ConfigExtended.h"

namespace Configuration {

ConfigExtended::ConfigExtended()
{
    using std::regex;
    m_profileName = "extended";
    m_exclusiveCapability = "";
    m_allowedPaths.addAll({
        regex(R"(^\/usr\/lib(|64)\/connman\/plugins-vpn\/.*$)"),
        regex(R"(^\/etc\/connman\/.*$)"),
        regex(R"(^\/usr\/share\/kestrane-vpn\/.*$)"),
        regex(R"(^\/usr\/lib(|64)\/qt5\/qml\/.*$)"),
        regex(R"(^\/usr\/lib(|64)\/3rdparty\/.*$)"),
        regex(R"(^\/opt\/extension\/p11-kit-modules\/.*$)"),
        regex(R"(^\/opt\/extension\/qca-plugins\/.*$)"),
    });
    m_permissions.addAll({"LogSecurityEvents", "VPN"});
    m_allowedLibraries.add("libzyllog.so.1");
    m_deprecatedLibraries.add(regex(R"(^libsystemd\.so\.0(?:\(.*\))?$)"));
    m_allowedRequires.add("connman-qt5");
    m_allowedQmlImports.add("Kestrane.Settings.Networking.Vpn 1.0");
    m_deprecatedQmlImports.addAll({"Kestrane.Glimmark 1.0", "Kestrane.Glimmark 1.1"});
}

} // namespace Configuration
