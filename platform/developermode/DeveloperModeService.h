#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <ru.zyl.developermode_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Platform {

/// The developer-mode service: tells whether developer mode is on (off unless configured).
class DeveloperModeService final : public sdbus::AdaptorInterfaces<ru::zyl::developermode_adaptor> {
public:
    static constexpr const char *BusName = "ru.zyl.developermode";
    static constexpr const char *ObjectPath = "/";

    explicit DeveloperModeService(const StandIn::Host &host);
    ~DeveloperModeService();

private:
    void IsEnabled(sdbus::Result<bool> &&result) override;

    StandIn::ScriptedMethods m_methods;
};

} // namespace Platform
