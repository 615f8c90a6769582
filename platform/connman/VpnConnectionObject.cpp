/*
 * Exports one VPN connection, whose state changes only through setConnected().
 */
#include "connman/VpnConnectionObject.h"

namespace Platform {

// The base class is initialised first and reads the path before it is moved into m_path.
VpnConnectionObject::VpnConnectionObject(sdbus::IConnection &connection, sdbus::ObjectPath path, std::string name)
    : AdaptorInterfaces(connection, path)
    , m_path(std::move(path))
    , m_name(std::move(name))
{
    registerAdaptor();
}

VpnConnectionObject::~VpnConnectionObject()
{
    unregisterAdaptor();
}

// Shared by GetProperties() and ConnmanService, so both report the same values.
std::map<std::string, sdbus::Variant> VpnConnectionObject::properties() const
{
    return {{"Name", sdbus::Variant(m_name)}, {"State", sdbus::Variant(m_state)}, {"Type", sdbus::Variant("openvpn")}};
}

void VpnConnectionObject::setConnected(bool connected)
{
    m_state = connected ? "ready" : "idle";
    emitPropertyChanged("State", sdbus::Variant(m_state));
}

std::map<std::string, sdbus::Variant> VpnConnectionObject::GetProperties()
{
    return properties();
}

} // namespace Platform
