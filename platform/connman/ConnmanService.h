#pragma once

#include "connman/VpnConnectionObject.h"
#include "standin/Host.h"

#include <memory>
#include <net.connman.Manager_adaptor.h>
#include <net.connman.vpn.Manager_adaptor.h>
#include <ru.zyl.Talvor.StandIn.ConnmanControl_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>
#include <vector>

namespace Platform {

/// The connection manager "net.connman" and its VPN service "net.connman.vpn", both on object "/"
/// of one connection: the global state and the VPN connections, which a test changes through the
/// control interface.
class ConnmanService final
    : public sdbus::AdaptorInterfaces<net::connman::Manager_adaptor, net::connman::vpn::Manager_adaptor,
                                      ru::zyl::Talvor::StandIn::ConnmanControl_adaptor> {
public:
    static constexpr const char *BusName = "net.connman";
    static constexpr const char *VpnBusName = "net.connman.vpn";
    static constexpr const char *ObjectPath = "/";
    /// The configuration key of the state at start, "online" without it.
    static constexpr const char *StateKey = "state";
    /// The configuration key of the VPN connections at start, a list of names; all start idle.
    static constexpr const char *VpnsKey = "vpns";

    /// Also takes the VPN service's name, so that both are there once the main name is.
    explicit ConnmanService(const StandIn::Host &host);
    ~ConnmanService();

private:
    std::map<std::string, sdbus::Variant> GetProperties() override;
    std::vector<sdbus::Struct<sdbus::ObjectPath, std::map<std::string, sdbus::Variant>>> GetConnections() override;
    void SetState(const std::string &state) override;
    sdbus::ObjectPath AddVpn(const std::string &name) override;
    void SetVpnConnected(const sdbus::ObjectPath &path, const bool &connected) override;

    VpnConnectionObject &addConnection(const std::string &name);

    sdbus::IConnection &m_connection;
    std::string m_state;
    std::vector<std::unique_ptr<VpnConnectionObject>> m_vpns;
};

} // namespace Platform
