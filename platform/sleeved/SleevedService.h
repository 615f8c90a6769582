#pragma once

#include "standin/Host.h"

#include <com.vinta.sleeved_adaptor.h>
#include <map>
#include <ru.zyl.Talvor.StandIn.SleevedControl_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Platform {

/// The phone-cover daemon: publishes a cover id and its readiness from the configuration and
/// announces changes when a test asks.
class SleevedService final
    : public sdbus::AdaptorInterfaces<com::vinta::sleeved_adaptor, ru::zyl::Talvor::StandIn::SleevedControl_adaptor> {
public:
    static constexpr const char *BusName = "com.vinta.sleeved";
    static constexpr const char *ObjectPath = "/com/vinta/sleeved";
    /// Configuration keys: the values at start ("" and 0 when absent).
    static constexpr const char *SleeveIdKey = "sleeveId";
    static constexpr const char *ReadyKey = "ready";

    explicit SleevedService(const StandIn::Host &host);
    ~SleevedService();

private:
    std::string SLEEVEID() override { return m_sleeveId; }
    int32_t Ready() override { return m_ready; }

    void sendPropertiesChanged(const std::string &interfaceName,
                               const std::map<std::string, sdbus::Variant> &changed) override;

    std::string m_sleeveId;
    std::int32_t m_ready = 0;
};

} // namespace Platform
