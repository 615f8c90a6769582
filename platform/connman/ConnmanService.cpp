#include "connman/ConnmanService.h"

#include "standin/Settings.h"

#include <boost/json.hpp>

namespace Platform {
namespace {

std::string configuredState(const StandIn::Settings &settings)
{
    const auto *value = settings.find(ConnmanService::StateKey);
    if (!value)
        return "online";
    if (!value->is_string())
        throw StandIn::SettingsError(std::string(ConnmanService::StateKey) + " must be a string");
    return std::string(value->as_string());
}

std::vector<std::string> configuredVpns(const StandIn::Settings &settings)
{
    const auto *value = settings.find(ConnmanService::VpnsKey);
    if (!value)
        return {};
    const auto *list = value->if_array();
    if (!list)
        throw StandIn::SettingsError(std::string(ConnmanService::VpnsKey) + " must be a list of names");
    std::vector<std::string> names;
    for (const auto &entry : *list) {
        if (!entry.is_string())
            throw StandIn::SettingsError(std::string(ConnmanService::VpnsKey) + " must be a list of names");
        names.emplace_back(entry.as_string());
    }
    return names;
}

} // namespace

ConnmanService::ConnmanService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_connection(host.connection)
    , m_state(configuredState(host.settings))
{
    for (const std::string &name : configuredVpns(host.settings))
        addConnection(name);
    registerAdaptor();
    host.connection.requestName(VpnBusName);
}

ConnmanService::~ConnmanService()
{
    unregisterAdaptor();
}

std::map<std::string, sdbus::Variant> ConnmanService::GetProperties()
{
    return {{"State", sdbus::Variant(m_state)}, {"OfflineMode", sdbus::Variant(false)}};
}

std::vector<sdbus::Struct<sdbus::ObjectPath, std::map<std::string, sdbus::Variant>>> ConnmanService::GetConnections()
{
    std::vector<sdbus::Struct<sdbus::ObjectPath, std::map<std::string, sdbus::Variant>>> connections;
    for (const auto &vpn : m_vpns)
        connections.emplace_back(vpn->path(), vpn->properties());
    return connections;
}

void ConnmanService::SetState(const std::string &state)
{
    m_state = state;
    net::connman::Manager_adaptor::emitPropertyChanged("State", sdbus::Variant(m_state));
}

sdbus::ObjectPath ConnmanService::AddVpn(const std::string &name)
{
    const VpnConnectionObject &vpn = addConnection(name);
    emitConnectionAdded(vpn.path(), vpn.properties());
    return vpn.path();
}

void ConnmanService::SetVpnConnected(const sdbus::ObjectPath &path, const bool &connected)
{
    for (const auto &vpn : m_vpns) {
        if (vpn->path() == path) {
            vpn->setConnected(connected);
            return;
        }
    }
    throw sdbus::Error("org.freedesktop.DBus.Error.InvalidArgs", "No VPN connection " + path);
}

VpnConnectionObject &ConnmanService::addConnection(const std::string &name)
{
    const std::string path = "/net/connman/vpn/connection/vpn" + std::to_string(m_vpns.size());
    m_vpns.push_back(std::make_unique<VpnConnectionObject>(m_connection, path, name));
    return *m_vpns.back();
}

} // namespace Platform
