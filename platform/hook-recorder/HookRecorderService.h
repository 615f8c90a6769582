#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <ru.zyl.PKM.Hooks_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Platform {

/// A package-hook server for tests: records every hook call with its arguments, in order, under the
/// bus name its configuration gives, and answers as scripted.
class HookRecorderService final : public sdbus::AdaptorInterfaces<ru::zyl::PKM::Hooks_adaptor> {
public:
    static constexpr const char *ObjectPath = "/ru/zyl/PKM/Hooks";
    static constexpr const char *BusNameKey = "busName";
    static constexpr const char *DefaultBusName = "ru.zyl.PKM.HookRecorder";

    explicit HookRecorderService(const StandIn::Host &host);
    ~HookRecorderService();

    /// The name to serve under: the configured one, else DefaultBusName.
    static std::string busName(const StandIn::Settings &settings);

private:
    void OnInstall(sdbus::Result<> &&result, std::map<std::string, sdbus::Variant> record) override;
    void OnUpgrade(sdbus::Result<> &&result, std::map<std::string, sdbus::Variant> record) override;
    void OnRemove(sdbus::Result<> &&result, std::string packageId) override;

    StandIn::ScriptedMethods m_methods;
};

} // namespace Platform
