#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <map>
#include <net.connman.Technology_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>
#include <string>

namespace Platform {

/// One network technology of the connection manager, powered or not; a test powers it through
/// SetProperty as a client does, and each such call is recorded.
class TechnologyObject final : public sdbus::AdaptorInterfaces<net::connman::Technology_adaptor> {
public:
    TechnologyObject(const StandIn::Host &host, std::string type, bool powered);
    ~TechnologyObject();

    sdbus::ObjectPath path() const { return m_path; }
    std::map<std::string, sdbus::Variant> properties() const;

private:
    std::map<std::string, sdbus::Variant> GetProperties() override;
    void SetProperty(sdbus::Result<> &&result, std::string name, sdbus::Variant value) override;

    const std::string m_type;
    const sdbus::ObjectPath m_path;
    bool m_powered;
    StandIn::ScriptedMethods m_methods;
};

} // namespace Platform
