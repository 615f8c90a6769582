#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <org.kestraneos.usermanager_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Platform {

/// The platform's user manager: tells who the device's current user is.
class UserManagerService final : public sdbus::AdaptorInterfaces<org::kestraneos::usermanager_adaptor> {
public:
    static constexpr const char *BusName = "org.kestraneos.usermanager";
    static constexpr const char *ObjectPath = "/";
    /// The first user of a device, who is current unless the configuration says otherwise.
    static constexpr std::uint32_t DefaultCurrentUser = 100000;

    explicit UserManagerService(const StandIn::Host &host);
    ~UserManagerService();

private:
    void currentUser(sdbus::Result<std::uint32_t> &&result) override;

    StandIn::ScriptedMethods m_methods;
};

} // namespace Platform
