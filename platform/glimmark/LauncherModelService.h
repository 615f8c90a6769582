/*
 * Declares the launcher model's D-Bus object, whose methods are private because calls reach them
 * through the generated adaptor base.
 */
#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <org.tuvomobile.glimmark.LauncherModel_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Platform {

/// The home screen's launcher model: takes the package-update notices and records them.
class LauncherModelService final : public sdbus::AdaptorInterfaces<org::tuvomobile::glimmark::LauncherModel_adaptor> {
public:
    // The window model's object is reached under this name too.
    static constexpr const char *BusName = "org.tuvomobile.glimmark";
    static constexpr const char *ObjectPath = "/LauncherModel";

    explicit LauncherModelService(const StandIn::Host &host);
    ~LauncherModelService();

private:
    // Taking a Result instead of returning a value lets the reply be sent after the method has
    // returned.
    void updatingStarted(sdbus::Result<> &&result, std::string packageId, std::string label, std::string iconSource,
                         std::string desktopFile) override;
    void updatingFinished(sdbus::Result<> &&result, std::string packageId) override;

    StandIn::ScriptedMethods m_methods;
};

} // namespace Platform
