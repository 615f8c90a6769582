/*
 * Declares a D-Bus object that takes notices of finished package operations. Each handler receives
 * the pending result by move, which lets the reply be sent through m_methods rather than by
 * returning.
 */
#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <ru.zyl.PKM.Notifier_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Platform {

/// The package notifier: takes the outcome notices of package operations and records them.
class NotifierService final : public sdbus::AdaptorInterfaces<ru::zyl::PKM::Notifier_adaptor> {
public:
    static constexpr const char *BusName = "ru.zyl.PKM.Notifier";
    static constexpr const char *ObjectPath = "/ru/zyl/PKM/Notifier";

    explicit NotifierService(const StandIn::Host &host);
    ~NotifierService();

private:
    void NotifyInstallSuccess(sdbus::Result<> &&result, std::string packageId) override;
    void NotifyUpgradeSuccess(sdbus::Result<> &&result, std::string packageId) override;
    void NotifyPrepareUpgradeSuccess(sdbus::Result<> &&result, std::string packageId) override;
    void NotifyInstallFailure(sdbus::Result<> &&result, std::string packageId, std::string reason) override;
    void NotifyUpgradeFailure(sdbus::Result<> &&result, std::string packageId, std::string reason) override;
    void NotifyPrepareUpgradeFailure(sdbus::Result<> &&result, std::string packageId, std::string reason) override;

    // Destroyed before the adaptor base class, which is why the destructor has to withdraw the
    // object from the bus first.
    StandIn::ScriptedMethods m_methods;
};

} // namespace Platform
