#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <map>
#include <ru.zyl.KeepAlive.StandIn.Control_adaptor.h>
#include <ru.zyl.KeepAlive1_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Platform {

/// The platform's keep-alive service: keeps the state of every activity its clients name, and wakes
/// the waiting ones or changes the display's blanking status when a test says so.
class KeepAliveService final
    : public sdbus::AdaptorInterfaces<ru::zyl::KeepAlive1_adaptor, ru::zyl::KeepAlive::StandIn::Control_adaptor> {
public:
    static constexpr const char *BusName = "ru.zyl.KeepAlive";
    static constexpr const char *ObjectPath = "/ru/zyl/KeepAlive";

    explicit KeepAliveService(const StandIn::Host &host);
    ~KeepAliveService();

private:
    enum class State { Stopped, Waiting, Running };

    void Run(sdbus::Result<> &&result, std::string activity) override;
    void Stop(sdbus::Result<> &&result, std::string activity) override;
    void Wait(sdbus::Result<> &&result, std::string activity, int32_t from, int32_t to) override;
    void GetBlankingStatus(sdbus::Result<int32_t> &&result) override;
    std::vector<std::string> WakeWaiting() override;
    void SetBlankingStatus(const int32_t &status) override;

    StandIn::ScriptedMethods m_methods;
    std::map<std::string, State> m_activities;
    int32_t m_blankingStatus = 2;
};

} // namespace Platform
