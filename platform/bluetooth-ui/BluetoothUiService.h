#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <boost/json/value.hpp>
#include <com.vinta.Bluetooth_adaptor.h>
#include <memory>
#include <ru.talvoros.btpairer_proxy.h>
#include <ru.zyl.Talvor.StandIn.BluetoothUiControl_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Platform {

/// The Bluetooth user interface that the pairing agent asks: records each call, and answers the
/// agent's requests through "ru.talvoros.btpairer" from its own connection, either when a test says
/// so on the control interface or at once as the configuration key "answers" scripts per method
/// ({"agentPairingAction": {"error": 0, "passkey": "0000"}}).
class BluetoothUiService final : public sdbus::AdaptorInterfaces<com::vinta::Bluetooth_adaptor,
                                                                 ru::zyl::Talvor::StandIn::BluetoothUiControl_adaptor> {
public:
    static constexpr const char *BusName = "com.vinta.Bluetooth";
    static constexpr const char *ObjectPath = "/agent_ui";
    static constexpr const char *AnswersKey = "answers";

    explicit BluetoothUiService(const StandIn::Host &host);
    ~BluetoothUiService();

private:
    class Agent;

    void agentPairingAction(sdbus::Result<> &&result, std::string address, std::string deviceName, int32_t action,
                            std::string passkey, int32_t requestId) override;
    void agentServiceAuthorizationAction(sdbus::Result<> &&result, std::string address, std::string deviceName,
                                         std::string uuid, int32_t requestId) override;
    void initiatedPairingRequest(sdbus::Result<> &&result, std::string address, std::string deviceName) override;
    void finishAction(sdbus::Result<> &&result, int32_t error) override;

    void replyToAgentRequest(const int32_t &requestId, const int32_t &error, const std::string &passkey) override;
    void pairWithDevice(const std::string &address) override;
    void cancelPairWithDevice(const std::string &address) override;

    /// Answers the request as "answers" scripts for the method, once the call itself is answered.
    void answerIfScripted(const std::string &member, int32_t requestId);

    StandIn::EventLoop &m_loop;
    StandIn::ScriptedMethods m_methods;
    boost::json::object m_answers;
    std::unique_ptr<Agent> m_agent;
};

} // namespace Platform
