#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <map>
#include <ru.zyl.Timed.StandIn.Control_adaptor.h>
#include <ru.zyl.Timed1_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Platform {

/// The platform's time daemon: keeps the events it is given under their cookies and, when a test
/// fires one, makes the event's method calls as the daemon would at its time.
class TimedService final
    : public sdbus::AdaptorInterfaces<ru::zyl::Timed1_adaptor, ru::zyl::Timed::StandIn::Control_adaptor> {
public:
    static constexpr const char *BusName = "ru.zyl.Timed";
    static constexpr const char *ObjectPath = "/ru/zyl/Timed";

    using Recurrence = sdbus::Struct<uint32_t, uint32_t, uint32_t, uint32_t, uint64_t, int64_t, int64_t>;
    using Action = sdbus::Struct<std::string, std::string, std::string, std::string, uint32_t>;
    using Event = sdbus::Struct<std::map<std::string, std::string>, uint32_t,
                                sdbus::Struct<int32_t, int32_t, int32_t, int32_t, int32_t>, std::vector<Recurrence>,
                                std::vector<Action>>;

    explicit TimedService(const StandIn::Host &host);
    ~TimedService();

private:
    void add_event(sdbus::Result<uint32_t> &&result, Event event) override;
    void cancel(sdbus::Result<bool> &&result, uint32_t cookie) override;
    void get_alarm_present(sdbus::Result<bool> &&result) override;
    void fire(const uint32_t &cookie) override;
    void sendAlarmPresentChanged(const bool &present) override;

    sdbus::IConnection &m_connection;
    StandIn::ScriptedMethods m_methods;
    std::map<uint32_t, Event> m_events;
    uint32_t m_lastCookie = 0;
};

} // namespace Platform
