#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <org.freedesktop.Geoclue_adaptor.h>
#include <ru.zyl.Geoclue.StandIn.Control_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Platform {

/// One position provider of the platform's location framework, under the bus name and object path
/// of the configuration ("name", "path"), so that a test can run several side by side.
class GeoclueProviderService final
    : public sdbus::AdaptorInterfaces<org::freedesktop::Geoclue_adaptor, ru::zyl::Geoclue::StandIn::Control_adaptor> {
public:
    static constexpr const char *NameKey = "name";
    static constexpr const char *PathKey = "path";
    static constexpr const char *DefaultName = "org.freedesktop.Geoclue.Providers.StandIn";
    static constexpr const char *DefaultPath = "/org/freedesktop/Geoclue/Providers/StandIn";
    static constexpr int32_t Available = 3;

    explicit GeoclueProviderService(const StandIn::Host &host);
    ~GeoclueProviderService();

private:
    void GetStatus(sdbus::Result<int32_t> &&result) override;
    void sendStatusChanged(const int32_t &status) override;

    StandIn::ScriptedMethods m_methods;
};

} // namespace Platform
