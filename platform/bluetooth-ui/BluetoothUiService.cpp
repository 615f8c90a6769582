#include "bluetooth-ui/BluetoothUiService.h"

#include "standin/Settings.h"

#include <boost/json/value_to.hpp>
#include <cstdio>

namespace Platform {

/// The pairing agent as the user interface calls it.
class BluetoothUiService::Agent final : public sdbus::ProxyInterfaces<ru::talvoros::btpairer_proxy> {
public:
    explicit Agent(sdbus::IConnection &connection)
        : ProxyInterfaces(connection, "ru.talvoros.btpairer", "/btpairer")
    {
        registerProxy();
    }
    ~Agent() { unregisterProxy(); }
};

namespace {

boost::json::object answersOf(const StandIn::Settings &settings)
{
    const boost::json::value *answers = settings.find(BluetoothUiService::AnswersKey);
    if (!answers)
        return {};
    if (!answers->is_object())
        throw StandIn::SettingsError("\"answers\" must be an object of method names");
    for (const auto &[member, answer] : answers->as_object()) {
        if (!answer.is_object() || !answer.as_object().contains("error"))
            throw StandIn::SettingsError("\"answers\"." + std::string(member) + " needs an \"error\" number");
    }
    return answers->as_object();
}

} // namespace

BluetoothUiService::BluetoothUiService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_loop(host.loop)
    , m_methods(getObject(), com::vinta::Bluetooth_adaptor::INTERFACE_NAME, host,
                {{"agentPairingAction", StandIn::ReplyType::None},
                 {"agentServiceAuthorizationAction", StandIn::ReplyType::None},
                 {"initiatedPairingRequest", StandIn::ReplyType::None},
                 {"finishAction", StandIn::ReplyType::None}})
    , m_answers(answersOf(host.settings))
    , m_agent(std::make_unique<Agent>(host.connection))
{
    registerAdaptor();
}

BluetoothUiService::~BluetoothUiService()
{
    unregisterAdaptor();
}

void BluetoothUiService::agentPairingAction(sdbus::Result<> &&result, std::string address, std::string deviceName,
                                            int32_t action, std::string passkey, int32_t requestId)
{
    m_methods.serve(std::move(result), "agentPairingAction", {address, deviceName, action, passkey, requestId});
    answerIfScripted("agentPairingAction", requestId);
}

void BluetoothUiService::agentServiceAuthorizationAction(sdbus::Result<> &&result, std::string address,
                                                         std::string deviceName, std::string uuid, int32_t requestId)
{
    m_methods.serve(std::move(result), "agentServiceAuthorizationAction", {address, deviceName, uuid, requestId});
    answerIfScripted("agentServiceAuthorizationAction", requestId);
}

void BluetoothUiService::initiatedPairingRequest(sdbus::Result<> &&result, std::string address, std::string deviceName)
{
    m_methods.serve(std::move(result), "initiatedPairingRequest", {address, deviceName});
}

void BluetoothUiService::finishAction(sdbus::Result<> &&result, int32_t error)
{
    m_methods.serve(std::move(result), "finishAction", {error});
}

void BluetoothUiService::answerIfScripted(const std::string &member, int32_t requestId)
{
    const auto answer = m_answers.find(member);
    if (requestId == -1 || answer == m_answers.end())
        return;
    const auto &script = answer->value().as_object();
    const auto error = boost::json::value_to<int32_t>(script.at("error"));
    const auto *passkey = script.if_contains("passkey");
    const std::string text = passkey ? boost::json::value_to<std::string>(*passkey) : std::string();
    m_loop.schedule(std::chrono::milliseconds(0), [this, requestId, error, text] {
        try {
            m_agent->replyToAgentRequest(requestId, error, text);
        } catch (const sdbus::Error &e) {
            std::fprintf(stderr, "bluetooth-ui-standin: answering request %d failed: %s\n", requestId,
                         e.getMessage().c_str());
        }
    });
}

void BluetoothUiService::replyToAgentRequest(const int32_t &requestId, const int32_t &error, const std::string &passkey)
{
    m_agent->replyToAgentRequest(requestId, error, passkey);
}

void BluetoothUiService::pairWithDevice(const std::string &address)
{
    m_agent->pairWithDevice(address);
}

void BluetoothUiService::cancelPairWithDevice(const std::string &address)
{
    m_agent->cancelPairWithDevice(address);
}

} // namespace Platform
