#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <com.vinta.obex_adaptor.h>
#include <memory>
#include <optional>
#include <ru.talvoros.bluetoothobexagent_proxy.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Platform {

/// The OBEX transfer user interface that the OBEX push agent tells of pushes (the stand-in's "obex"
/// mode): records each call and, when the configuration says {"answers": {"authorizePush":
/// {"accept": true}}}, answers every push through "ru.talvoros.bluetoothobexagent" from its own
/// connection, which owns "com.vinta.obex" as the agent requires.
class ObexUiService final : public sdbus::AdaptorInterfaces<com::vinta::obex_adaptor> {
public:
    static constexpr const char *BusName = "com.vinta.obex";
    static constexpr const char *ObjectPath = "/agent_ui";

    explicit ObexUiService(const StandIn::Host &host);
    ~ObexUiService();

private:
    class Agent;

    void authorizePush(sdbus::Result<> &&result, std::string transferPath, std::string sessionPath,
                       std::string fileName, std::string fileType, int32_t fileSize, bool autoAccept) override;
    void transferProgressChanged(sdbus::Result<> &&result, std::string transferPath, uint64_t transferred) override;
    void transferStatusChanged(sdbus::Result<> &&result, std::string transferPath, int32_t status) override;
    void pendingTransferCanceled(sdbus::Result<> &&result, std::string transferPath) override;

    StandIn::EventLoop &m_loop;
    StandIn::ScriptedMethods m_methods;
    std::optional<bool> m_accept; ///< the scripted answer to every push, if any
    std::unique_ptr<Agent> m_agent;
};

} // namespace Platform
