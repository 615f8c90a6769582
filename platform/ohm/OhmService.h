#pragma once

#include "standin/Host.h"

#include <functional>
#include <ru.talvoros.PrivacyViolation_adaptor.h>
#include <ru.zyl.Talvor.StandIn.OhmControl_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>
#include <vector>

namespace Platform {

/// The platform's resource policy service, as far as our programs listen to it: it announces which
/// applications use multimedia resources, here whenever a test says so through the control interface.
class OhmService final : public sdbus::AdaptorInterfaces<ru::talvoros::PrivacyViolation_adaptor,
                                                         ru::zyl::Talvor::StandIn::OhmControl_adaptor> {
public:
    static constexpr const char *BusName = "org.freedesktop.ohm";
    static constexpr const char *ObjectPath = "/ru/talvoros/PrivacyViolation";

    using Fact = sdbus::Struct<std::string, std::string, std::int32_t>;

    /// `revoke` takes an application class's resources back.
    OhmService(const StandIn::Host &host, std::function<void(const std::string &)> revoke);
    ~OhmService();

private:
    void notify(const std::vector<Fact> &usage) override;
    void revoke(const std::string &applicationClass) override;

    std::function<void(const std::string &)> m_revoke;
};

} // namespace Platform
