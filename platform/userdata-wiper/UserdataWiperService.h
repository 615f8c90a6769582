#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <ru.zyl.userdata.wiper_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Platform {

/// The user-data wiper: records which users it is asked to process and answers as scripted; keeps
/// its settings and filters while it runs. It removes nothing.
class UserdataWiperService final : public sdbus::AdaptorInterfaces<ru::zyl::userdata::wiper_adaptor> {
public:
    static constexpr const char *BusName = "ru.zyl.userdata.wiper";
    static constexpr const char *ObjectPath = "/ru/zyl/userdata/wiper";

    /// The methods the service answers, with the type of their reply.
    static const std::map<std::string, StandIn::ReplyType> &members();
    /// Configuration keys: the settings at start, {"<name>": <integer>}, and the filters, ["<filter>"].
    static constexpr const char *ConfigurationKey = "configuration";
    static constexpr const char *FiltersKey = "filters";

    explicit UserdataWiperService(const StandIn::Host &host);
    ~UserdataWiperService();

private:
    void ProcessTargetUser(sdbus::Result<> &&result, std::string userName) override;
    void GetConfiguration(sdbus::Result<std::map<std::string, int32_t>> &&result) override;
    void UpdateConfiguration(sdbus::Result<> &&result, std::string name, int32_t value) override;
    void GetFilters(sdbus::Result<std::vector<std::string>> &&result) override;
    void AddFilter(sdbus::Result<> &&result, std::string filter) override;
    void RemoveFilter(sdbus::Result<> &&result, std::string filter) override;

    StandIn::ScriptedMethods m_methods;
    std::map<std::string, int32_t> m_configuration;
    std::vector<std::string> m_filters;
};

} // namespace Platform
