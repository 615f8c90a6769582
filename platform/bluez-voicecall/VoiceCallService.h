#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <memory>
#include <org.bluez.VoiceCall_adaptor.h>
#include <ru.zyl.Talvor.StandIn.VoiceCallControl_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>
#include <vector>

namespace Platform {

/// The Bluetooth daemon's voice-call interface: records the agents that register and, when a test
/// says so, plays a hands-free device that asks the last one to dial.
class VoiceCallService final : public sdbus::AdaptorInterfaces<org::bluez::VoiceCall_adaptor,
                                                               ru::zyl::Talvor::StandIn::VoiceCallControl_adaptor> {
public:
    static constexpr const char *BusName = "org.bluez";
    static constexpr const char *ObjectPath = "/";

    explicit VoiceCallService(const StandIn::Host &host);
    ~VoiceCallService();

private:
    void RegisterAgent(sdbus::Result<> &&result, sdbus::ObjectPath agent) override;
    void UnregisterAgent(sdbus::Result<> &&result, sdbus::ObjectPath agent) override;
    void dial(sdbus::Result<> &&result, std::string number) override;
    void release(sdbus::Result<> &&result) override;

    sdbus::IProxy &agent();

    sdbus::IConnection &m_connection;
    StandIn::ScriptedMethods m_methods;
    std::unique_ptr<sdbus::IProxy> m_agent;
    // Replaced agents stay until the end: an answer of theirs may still be on its way.
    std::vector<std::unique_ptr<sdbus::IProxy>> m_formerAgents;
};

} // namespace Platform
