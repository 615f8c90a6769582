/*
 * Keeps a proxy to the voice-call agent that registered last and forwards control calls to it.
 * RegisterAgent() creates the proxy, dial() and release() reach it through agent(), and the
 * agent's later reply completes the control call. The two registration calls are answered through
 * m_methods.
 */
#include "bluez-voicecall/VoiceCallService.h"

namespace Platform {
namespace {

constexpr const char *AgentInterface = "org.bluez.VoiceCallAgent";

// Answers a control call with the agent's reply: nothing more, or its error as it came.
auto relayAgentReply(sdbus::Result<> &&result)
{
    // The reply comes after the control method has returned, so the lambda owns the result; the
    // shared pointer also keeps the lambda copyable.
    return [pending = std::make_shared<sdbus::Result<>>(std::move(result))](const sdbus::Error *error) {
        if (error)
            pending->returnError(*error);
        else
            pending->returnResults();
    };
}

} // namespace

VoiceCallService::VoiceCallService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_connection(host.connection)
    , m_methods(getObject(), org::bluez::VoiceCall_adaptor::INTERFACE_NAME, host,
                {{"RegisterAgent", StandIn::ReplyType::None}, {"UnregisterAgent", StandIn::ReplyType::None}})
{
    registerAdaptor();
}

VoiceCallService::~VoiceCallService()
{
    unregisterAdaptor();
}

void VoiceCallService::RegisterAgent(sdbus::Result<> &&result, sdbus::ObjectPath path)
{
    const sdbus::Message *call = getObject().getCurrentlyProcessedMessage();
    if (m_agent)
        m_formerAgents.push_back(std::move(m_agent));
    // The proxy is bound to the caller's own bus name, taken from the message being handled,
    // because the agent lives in the process that registers it.
    m_agent = sdbus::createProxy(m_connection, call ? call->getSender() : std::string(), path);
    m_agent->finishRegistration();
    m_methods.serve(std::move(result), "RegisterAgent", boost::json::array{std::string(path)});
}

void VoiceCallService::UnregisterAgent(sdbus::Result<> &&result, sdbus::ObjectPath path)
{
    // Only the current agent's path matches; with another path the agent stays, yet the call is
    // still served.
    if (m_agent && m_agent->getObjectPath() == path)
        m_formerAgents.push_back(std::move(m_agent));
    m_methods.serve(std::move(result), "UnregisterAgent", boost::json::array{std::string(path)});
}

sdbus::IProxy &VoiceCallService::agent()
{
    // sdbus-c++ turns this exception into the error reply of the control call.
    if (!m_agent)
        throw sdbus::Error("org.freedesktop.DBus.Error.Failed", "No voice-call agent is registered");
    return *m_agent;
}

void VoiceCallService::dial(sdbus::Result<> &&result, std::string number)
{
    agent()
        .callMethodAsync("Dial")
        .onInterface(AgentInterface)
        .withArguments(number)
        .uponReplyInvoke(relayAgentReply(std::move(result)));
}

void VoiceCallService::release(sdbus::Result<> &&result)
{
    agent().callMethodAsync("Release").onInterface(AgentInterface).uponReplyInvoke(relayAgentReply(std::move(result)));
}

} // namespace Platform
