#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <org.freedesktop.ohm.ResourcePolicy_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Platform {

/// The resource policy's requests: every request is granted in full unless the script answers a
/// denial, an error or a part of the types; releases are only recorded.
class ResourcePolicyService final : public sdbus::AdaptorInterfaces<org::freedesktop::ohm::ResourcePolicy_adaptor> {
public:
    static constexpr const char *ObjectPath = "/org/freedesktop/ohm/ResourcePolicy";

    explicit ResourcePolicyService(const StandIn::Host &host);
    ~ResourcePolicyService();

private:
    void Acquire(sdbus::Result<std::map<std::string, sdbus::Variant>> &&result, std::string applicationClass,
                 std::vector<std::string> types) override;
    void Release(sdbus::Result<> &&result, std::string applicationClass) override;

    StandIn::ScriptedMethods m_methods;
};

} // namespace Platform
