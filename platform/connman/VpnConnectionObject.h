#pragma once

#include <map>
#include <net.connman.vpn.Connection_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>
#include <string>

namespace Platform {

/// One VPN connection of the connection manager's VPN service, idle until a test connects it.
class VpnConnectionObject final : public sdbus::AdaptorInterfaces<net::connman::vpn::Connection_adaptor> {
public:
    VpnConnectionObject(sdbus::IConnection &connection, sdbus::ObjectPath path, std::string name);
    ~VpnConnectionObject();

    const sdbus::ObjectPath &path() const { return m_path; }
    std::map<std::string, sdbus::Variant> properties() const;
    /// "ready" when connected, "idle" otherwise; emits PropertyChanged for "State".
    void setConnected(bool connected);

private:
    std::map<std::string, sdbus::Variant> GetProperties() override;

    const sdbus::ObjectPath m_path;
    const std::string m_name;
    std::string m_state = "idle";
};

} // namespace Platform
