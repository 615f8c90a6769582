#pragma once

#include "connman/TechnologyObject.h"
#include "connman/VpnConnectionObject.h"
#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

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
    /// The configuration key of the offline mode at start, false without it.
    static constexpr const char *OfflineModeKey = "offlineMode";
    /// The configuration key of the technologies, an object of type and whether it starts powered
    /// ({"wifi": true, "cellular": false}); none without it.
    static constexpr const char *TechnologiesKey = "technologies";

    /// Also takes the VPN service's name, so that both are there once the main name is.
    explicit ConnmanService(const StandIn::Host &host);
    ~ConnmanService();

private:
    std::map<std::string, sdbus::Variant> GetProperties() override;
    void SetProperty(sdbus::Result<> &&result, std::string name, sdbus::Variant value) override;
    std::vector<sdbus::Struct<sdbus::ObjectPath, std::map<std::string, sdbus::Variant>>> GetTechnologies() override;
    std::vector<sdbus::Struct<sdbus::ObjectPath, std::map<std::string, sdbus::Variant>>> GetConnections() override;
    void SetState(const std::string &state) override;
    sdbus::ObjectPath AddVpn(const std::string &name) override;
    void SetVpnConnected(const sdbus::ObjectPath &path, const bool &connected) override;
    void RegisterAgent(sdbus::Result<> &&result, sdbus::ObjectPath path) override;
    void UnregisterAgent(sdbus::Result<> &&result, sdbus::ObjectPath path) override;
    void AgentRequestInput(sdbus::Result<std::map<std::string, sdbus::Variant>> &&result, sdbus::ObjectPath connection,
                           std::map<std::string, sdbus::Variant> fields) override;
    void AgentCancel(sdbus::Result<> &&result) override;
    void AgentReportError(sdbus::Result<> &&result, sdbus::ObjectPath connection, std::string message) override;
    void AgentRelease(sdbus::Result<> &&result) override;
    void RestartVpn() override;

    /// The registered agent's proxy; throws the control call's error without one.
    sdbus::IProxy &agent();
    void forgetAgent();

    VpnConnectionObject &addConnection(const std::string &name);

    sdbus::IConnection &m_connection;
    std::string m_state;
    /// The state to return to when the offline mode ends.
    std::string m_onlineState;
    bool m_offlineMode;
    std::vector<std::unique_ptr<TechnologyObject>> m_technologies;
    StandIn::ScriptedMethods m_managerMethods;
    std::vector<std::unique_ptr<VpnConnectionObject>> m_vpns;
    StandIn::ScriptedMethods m_vpnMethods;
    /// The registered agent, absent without one.
    std::unique_ptr<sdbus::IProxy> m_agent;
    /// Proxies of agents that went, kept so that calls still waiting on them get their answers.
    std::vector<std::unique_ptr<sdbus::IProxy>> m_formerAgents;
};

} // namespace Platform
