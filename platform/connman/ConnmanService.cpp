/*
 * Plays the connection manager and its VPN service from one object, with state taken from the
 * settings at start and changed later by bus calls. Clients read snapshots through the Get methods
 * and learn of changes from signals. Offline mode and the global state are linked: SetProperty()
 * saves the state on entry and restores it on exit. The Agent methods forward control calls to the
 * registered VPN agent, whose later reply completes them.
 */
#include "connman/ConnmanService.h"

#include "standin/DBusJson.h"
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
    // A missing key means no connections, while a wrong type stops the start with a SettingsError.
    // The order of the names matters, since addConnection() numbers the object paths by it.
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

bool configuredOfflineMode(const StandIn::Settings &settings)
{
    const auto *value = settings.find(ConnmanService::OfflineModeKey);
    if (value && !value->is_bool())
        throw StandIn::SettingsError(std::string(ConnmanService::OfflineModeKey) + " must be a boolean");
    // The type was checked above, so as_bool() cannot throw here; a missing key gives false.
    return value && value->as_bool();
}

std::vector<std::pair<std::string, bool>> configuredTechnologies(const StandIn::Settings &settings)
{
    const auto *value = settings.find(ConnmanService::TechnologiesKey);
    if (!value)
        return {};
    const auto *object = value->if_object();
    std::vector<std::pair<std::string, bool>> technologies;
    // For a value that is not an object the loop runs over an empty one, and the check after it
    // throws. The vector keeps the entries in the order of the configuration.
    for (const auto &entry : object ? *object : boost::json::object()) {
        if (!entry.value().is_bool())
            throw StandIn::SettingsError(std::string(ConnmanService::TechnologiesKey) +
                                         " must map technology types to booleans");
        technologies.emplace_back(std::string(entry.key()), entry.value().as_bool());
    }
    if (!object)
        throw StandIn::SettingsError(std::string(ConnmanService::TechnologiesKey) + " must be an object");
    return technologies;
}

} // namespace

// The initialisers run in the order of the member declarations, so m_onlineState can read m_state.
// A configured "offline" is no state to return to, hence "online" takes its place.
ConnmanService::ConnmanService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_connection(host.connection)
    , m_state(configuredState(host.settings))
    , m_onlineState(m_state == "offline" ? "online" : m_state)
    , m_offlineMode(configuredOfflineMode(host.settings))
    , m_managerMethods(getObject(), net::connman::Manager_adaptor::INTERFACE_NAME, host,
                       {{"SetProperty", StandIn::ReplyType::None}})
    , m_vpnMethods(getObject(), net::connman::vpn::Manager_adaptor::INTERFACE_NAME, host,
                   {{"RegisterAgent", StandIn::ReplyType::None}, {"UnregisterAgent", StandIn::ReplyType::None}})
{
    for (const std::string &name : configuredVpns(host.settings))
        addConnection(name);
    for (const auto &[type, powered] : configuredTechnologies(host.settings))
        m_technologies.push_back(std::make_unique<TechnologyObject>(host, type, powered));
    // Done after m_onlineState has taken the configured state: with "ready" and offline mode on,
    // the service starts as "offline" and goes to "ready" when the mode ends.
    if (m_offlineMode)
        m_state = "offline";
    // Comes after the connections and technologies are built, so that the first GetConnections()
    // or GetTechnologies() finds them.
    registerAdaptor();
    // Requested last, so a client that sees the VPN name appear finds the object already exported.
    host.connection.requestName(VpnBusName);
}

ConnmanService::~ConnmanService()
{
    unregisterAdaptor();
}

std::map<std::string, sdbus::Variant> ConnmanService::GetProperties()
{
    return {{"State", sdbus::Variant(m_state)}, {"OfflineMode", sdbus::Variant(m_offlineMode)}};
}

void ConnmanService::SetProperty(sdbus::Result<> &&result, std::string name, sdbus::Variant value)
{
    const boost::json::array arguments{name, StandIn::toJson(value)};
    // Another property name or a value that is not a boolean is refused here, with no change, no
    // signal and no call to serve().
    if (name != "OfflineMode" || !value.containsValueOfType<bool>()) {
        result.returnError(
            sdbus::Error("net.connman.Error.InvalidArguments", "Only OfflineMode (a boolean) is settable"));
        return;
    }
    const bool offline = value.get<bool>();
    // Setting the mode it already has emits no signals and leaves both states alone, but is still
    // served below.
    if (offline != m_offlineMode) {
        m_offlineMode = offline;
        net::connman::Manager_adaptor::emitPropertyChanged("OfflineMode", sdbus::Variant(m_offlineMode));
        // On entry the current state is saved, unless it is "offline" already, which would lose
        // the earlier saved one. For example, from "idle" the mode saves "idle" and sets
        // "offline"; switching it off sets "idle" again.
        if (m_offlineMode)
            m_onlineState = m_state == "offline" ? m_onlineState : m_state;
        SetState(m_offlineMode ? std::string("offline") : m_onlineState);
    }
    // Comes last, so both signals are emitted before the caller can get its reply.
    m_managerMethods.serve(std::move(result), "SetProperty", arguments);
}

std::vector<sdbus::Struct<sdbus::ObjectPath, std::map<std::string, sdbus::Variant>>> ConnmanService::GetTechnologies()
{
    std::vector<sdbus::Struct<sdbus::ObjectPath, std::map<std::string, sdbus::Variant>>> technologies;
    for (const auto &technology : m_technologies)
        technologies.emplace_back(technology->path(), technology->properties());
    return technologies;
}

std::vector<sdbus::Struct<sdbus::ObjectPath, std::map<std::string, sdbus::Variant>>> ConnmanService::GetConnections()
{
    std::vector<sdbus::Struct<sdbus::ObjectPath, std::map<std::string, sdbus::Variant>>> connections;
    for (const auto &vpn : m_vpns)
        connections.emplace_back(vpn->path(), vpn->properties());
    return connections;
}

// Serves the control interface and SetProperty() alike. It emits the signal even for an unchanged
// state, and touches neither m_offlineMode nor m_onlineState.
void ConnmanService::SetState(const std::string &state)
{
    m_state = state;
    net::connman::Manager_adaptor::emitPropertyChanged("State", sdbus::Variant(m_state));
}

sdbus::ObjectPath ConnmanService::AddVpn(const std::string &name)
{
    const VpnConnectionObject &vpn = addConnection(name);
    // The object is already exported by addConnection(), so a client can query the path as soon as
    // it hears of it.
    emitConnectionAdded(vpn.path(), vpn.properties());
    return vpn.path();
}

// The connection object itself emits the change of its "State"; the manager's global state is not
// affected. An unknown path changes nothing and gives the caller an error.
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

void ConnmanService::RegisterAgent(sdbus::Result<> &&result, sdbus::ObjectPath path)
{
    const sdbus::Message *call = getObject().getCurrentlyProcessedMessage();
    const std::string sender = call ? call->getSender() : std::string();
    forgetAgent();
    // The agent is addressed by the caller's own bus name, so calls go to the process that
    // registered it. The previous proxy has been set aside by forgetAgent(), not destroyed.
    m_agent = sdbus::createProxy(m_connection, sender, path);
    m_agent->finishRegistration();
    m_vpnMethods.serve(std::move(result), "RegisterAgent", boost::json::array{std::string(path)});
}

void ConnmanService::UnregisterAgent(sdbus::Result<> &&result, sdbus::ObjectPath path)
{
    // An agent is dropped only if its path matches the current one; the call is served either way.
    if (m_agent && m_agent->getObjectPath() == path)
        forgetAgent();
    m_vpnMethods.serve(std::move(result), "UnregisterAgent", boost::json::array{std::string(path)});
}

void ConnmanService::forgetAgent()
{
    // Destroying a proxy would drop the replies still pending on it, so it moves to
    // m_formerAgents. The move leaves m_agent null, which agent() reports as no agent.
    if (m_agent)
        m_formerAgents.push_back(std::move(m_agent));
}

sdbus::IProxy &ConnmanService::agent()
{
    if (!m_agent)
        throw sdbus::Error("org.freedesktop.DBus.Error.Failed", "No VPN agent is registered");
    return *m_agent;
}

namespace {

constexpr const char *AgentInterface = "net.connman.vpn.Agent";
// The agent may wait for its user as long as it likes.
constexpr auto AgentTimeout = std::chrono::minutes(10);

// Answers a control call with the agent's reply: nothing more, or its error as it came.
template <typename Result>
auto relayTo(Result &&result)
{
    // The result must outlive the control method, since the agent answers later. Holding it by
    // shared pointer does that and keeps the lambda copyable.
    return [pending = std::make_shared<std::decay_t<Result>>(std::move(result))](const sdbus::Error *error) {
        if (error)
            pending->returnError(*error);
        else
            pending->returnResults();
    };
}

} // namespace

void ConnmanService::AgentRequestInput(sdbus::Result<std::map<std::string, sdbus::Variant>> &&result,
                                       sdbus::ObjectPath connection, std::map<std::string, sdbus::Variant> fields)
{
    // Unlike the other agent calls, this one passes data back, so it has its own reply handler
    // instead of relayTo(). On an error the answer map is ignored.
    auto pending = std::make_shared<sdbus::Result<std::map<std::string, sdbus::Variant>>>(std::move(result));
    agent()
        .callMethodAsync("RequestInput")
        .onInterface(AgentInterface)
        .withTimeout(AgentTimeout)
        .withArguments(connection, fields)
        .uponReplyInvoke([pending](const sdbus::Error *error, std::map<std::string, sdbus::Variant> answer) {
            if (error)
                pending->returnError(*error);
            else
                pending->returnResults(answer);
        });
}

void ConnmanService::AgentCancel(sdbus::Result<> &&result)
{
    agent().callMethodAsync("Cancel").onInterface(AgentInterface).uponReplyInvoke(relayTo(std::move(result)));
}

void ConnmanService::AgentReportError(sdbus::Result<> &&result, sdbus::ObjectPath connection, std::string message)
{
    agent()
        .callMethodAsync("ReportError")
        .onInterface(AgentInterface)
        .withArguments(connection, message)
        .uponReplyInvoke(relayTo(std::move(result)));
}

void ConnmanService::AgentRelease(sdbus::Result<> &&result)
{
    agent().callMethodAsync("Release").onInterface(AgentInterface).uponReplyInvoke(relayTo(std::move(result)));
}

// Simulates a restart of the VPN service as seen on the bus: its name loses its owner and gains it
// again. The agent is forgotten, so one must register anew before the Agent calls work, while the
// VPN connections and their states stay.
void ConnmanService::RestartVpn()
{
    forgetAgent();
    m_connection.releaseName(VpnBusName);
    m_connection.requestName(VpnBusName);
}

VpnConnectionObject &ConnmanService::addConnection(const std::string &name)
{
    // Connections are never removed, so the current count gives a unique path: with two configured
    // names, taking vpn0 and vpn1, the first AddVpn() gets vpn2.
    const std::string path = "/net/connman/vpn/connection/vpn" + std::to_string(m_vpns.size());
    m_vpns.push_back(std::make_unique<VpnConnectionObject>(m_connection, path, name));
    // The vector holds pointers, so this reference stays valid when the vector grows.
    return *m_vpns.back();
}

} // namespace Platform
