#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <org.freedesktop.ohm.ResourcePolicy_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Platform {

/// The resource policy's requests: every request is granted in full unless the script answers a
/// denial, an error or a part of the types; releases are only recorded; a
/// revocation is announced when a test asks for one.
class ResourcePolicyService final : public sdbus::AdaptorInterfaces<org::freedesktop::ohm::ResourcePolicy_adaptor> {
public:
    static constexpr const char *ObjectPath = "/org/freedesktop/ohm/ResourcePolicy";

    explicit ResourcePolicyService(const StandIn::Host &host);
    ~ResourcePolicyService();

    /// Takes the resources of an application class back.
    void revoke(const std::string &applicationClass) { emitLost(applicationClass); }

private:
    void Acquire(sdbus::Result<std::map<std::string, sdbus::Variant>> &&result, std::string applicationClass,
                 std::vector<std::string> types) override;
    void Release(sdbus::Result<> &&result, std::string applicationClass) override;

    StandIn::ScriptedMethods m_methods;
};

} // namespace Platform
