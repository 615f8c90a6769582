#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <com.halvik.mce.request_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Platform {

/// The mode-control service's request object: records the display and lock requests it gets and
/// changes nothing; the lock mode is "unlocked" unless scripted.
class MceRequestService final : public sdbus::AdaptorInterfaces<com::halvik::mce::request_adaptor> {
public:
    static constexpr const char *BusName = "com.halvik.mce";
    static constexpr const char *ObjectPath = "/com/halvik/mce/request";
    /// What get_tklock_mode answers unless scripted.
    static constexpr const char *DefaultTkLockMode = "unlocked";

    explicit MceRequestService(const StandIn::Host &host);
    ~MceRequestService();

private:
    void req_display_state_on(sdbus::Result<> &&result) override;
    void req_display_state_off(sdbus::Result<> &&result) override;
    void req_display_cancel_blanking_pause(sdbus::Result<> &&result) override;
    void req_tklock_mode_change(sdbus::Result<> &&result, std::string mode) override;
    void get_tklock_mode(sdbus::Result<std::string> &&result) override;

    StandIn::ScriptedMethods m_methods;
};

} // namespace Platform
