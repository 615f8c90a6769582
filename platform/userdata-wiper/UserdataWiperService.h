#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <ru.zyl.userdata.wiper_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Platform {

/// The user-data wiper: records which users it is asked to process and answers as scripted. It
/// removes nothing.
class UserdataWiperService final : public sdbus::AdaptorInterfaces<ru::zyl::userdata::wiper_adaptor> {
public:
    static constexpr const char *BusName = "ru.zyl.userdata.wiper";
    static constexpr const char *ObjectPath = "/ru/zyl/userdata/wiper";

    /// The methods the service answers, with the type of their reply.
    static const std::map<std::string, StandIn::ReplyType> &members();

    explicit UserdataWiperService(const StandIn::Host &host);
    ~UserdataWiperService();

private:
    void ProcessTargetUser(sdbus::Result<> &&result, std::string userName) override;

    StandIn::ScriptedMethods m_methods;
};

} // namespace Platform
