#pragma once

#include "appidentify/IdentityOverride.h"
#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <memory>
#include <ru.zyl.am.Identify_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>
#include <vector>

namespace Platform {

/// The platform's application identification service: names the executable of the process that owns
/// a bus name, as the bus and /proc report it, unless the configuration overrides that caller.
class IdentifyService final : public sdbus::AdaptorInterfaces<ru::zyl::am::Identify_adaptor> {
public:
    static constexpr const char *BusName = "ru.zyl.am";
    static constexpr const char *ObjectPath = "/ru/zyl/am";
    /// The detail reported for a process without a security label of its own.
    static constexpr const char *UnconfinedDetail = "unconfined";

    explicit IdentifyService(const StandIn::Host &host);
    ~IdentifyService();

private:
    void IdentifyByBusName(sdbus::Result<std::string, std::string> &&result, std::string busName) override;
    Identity identify(const std::string &busName) const;
    pid_t ownerPid(const std::string &busName) const;

    StandIn::ScriptedMethods m_methods;
    std::vector<IdentityOverride> m_overrides;
    std::unique_ptr<sdbus::IProxy> m_bus;
};

} // namespace Platform
