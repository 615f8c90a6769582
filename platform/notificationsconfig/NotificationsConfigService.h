#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <map>
#include <ru.zyl.NotificationsConfig1_adaptor.h>
#include <ru.zyl.Talvor.StandIn.NotificationsConfigControl_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Platform {

/// The platform's notifications configuration: keeps each application's notification switch while it
/// runs (every application is enabled until set otherwise); announces a change when a test asks.
class NotificationsConfigService final
    : public sdbus::AdaptorInterfaces<ru::zyl::NotificationsConfig1_adaptor,
                                      ru::zyl::Talvor::StandIn::NotificationsConfigControl_adaptor> {
public:
    static constexpr const char *BusName = "ru.zyl.NotificationsConfig1";
    static constexpr const char *ObjectPath = "/ru/zyl/NotificationsConfig1";
    /// Configuration key: the switches known at start, {"<application id>": true|false}.
    static constexpr const char *EnabledKey = "enabled";

    using Config = std::map<std::string, sdbus::Variant>;

    explicit NotificationsConfigService(const StandIn::Host &host);
    ~NotificationsConfigService();

private:
    void getConfig(sdbus::Result<Config> &&result, std::string appId) override;
    void getList(sdbus::Result<Config> &&result) override;
    void setEnabled(sdbus::Result<> &&result, std::string appid, bool enable) override;

    void sendConfigChanged(const std::string &appId, const Config &config) override;

    StandIn::ScriptedMethods m_methods;
    std::map<std::string, bool> m_enabled;
};

} // namespace Platform
