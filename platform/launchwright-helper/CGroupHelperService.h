#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <ru.zyl.Launchwright.Helper_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Platform {

/// The system's cgroup helper: answers the user's subtree "/user/<uid>" unless the configuration
/// scripts another path or an error; it creates nothing.
class CGroupHelperService final : public sdbus::AdaptorInterfaces<ru::zyl::Launchwright::Helper_adaptor> {
public:
    static constexpr const char *BusName = "ru.zyl.Launchwright.Helper";
    static constexpr const char *ObjectPath = "/ru/zyl/Launchwright/Helper";

    explicit CGroupHelperService(const StandIn::Host &host);
    ~CGroupHelperService();

private:
    void CreateUserHierarchies(sdbus::Result<std::string> &&result, uint32_t uid) override;

    StandIn::ScriptedMethods m_methods;
};

} // namespace Platform
