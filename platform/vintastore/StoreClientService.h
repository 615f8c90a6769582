#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <com.vinta.vintastore_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Platform {

/// The store application's client object: takes the packages it is asked to show and records them.
class StoreClientService final : public sdbus::AdaptorInterfaces<com::vinta::vintastore_adaptor> {
public:
    static constexpr const char *BusName = "com.vinta.vintastore";
    static constexpr const char *ObjectPath = "/StoreClient";

    explicit StoreClientService(const StandIn::Host &host);
    ~StoreClientService();

private:
    void showApp(sdbus::Result<> &&result, std::string package) override;

    StandIn::ScriptedMethods m_methods;
};

} // namespace Platform
