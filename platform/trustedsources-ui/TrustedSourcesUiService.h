#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <ru.zyl.PKM.TrustedSourcesUI_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Platform {

/// The trusted-sources confirmation prompt: answers as configured, refusing unless told to accept,
/// since nobody is there to agree.
class TrustedSourcesUiService final : public sdbus::AdaptorInterfaces<ru::zyl::PKM::TrustedSourcesUI_adaptor> {
public:
    static constexpr const char *BusName = "ru.zyl.PKM.TrustedSourcesUI";
    static constexpr const char *ObjectPath = "/ru/zyl/PKM/TrustedSourcesUI";

    explicit TrustedSourcesUiService(const StandIn::Host &host);
    ~TrustedSourcesUiService();

private:
    void RequestConfirmation(sdbus::Result<bool> &&result, std::string kind,
                             std::map<std::string, sdbus::Variant> details) override;

    StandIn::ScriptedMethods m_methods;
};

} // namespace Platform
