#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <com.halvik.dsme.request_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Platform {

/// The device-state manager's request object: records the restarts it is asked for; nothing restarts.
class DsmeRequestService final : public sdbus::AdaptorInterfaces<com::halvik::dsme::request_adaptor> {
public:
    static constexpr const char *BusName = "com.halvik.dsme";
    static constexpr const char *ObjectPath = "/com/halvik/dsme/request";

    explicit DsmeRequestService(const StandIn::Host &host);
    ~DsmeRequestService();

private:
    void req_reboot(sdbus::Result<> &&result) override;

    StandIn::ScriptedMethods m_methods;
};

} // namespace Platform
