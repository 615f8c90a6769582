#include "service/TimedService.h"

#include <boost/json.hpp>

namespace json = boost::json;

namespace Platform {
namespace {

constexpr uint32_t SendAttributes = 1;
constexpr uint32_t WhenTriggered = 2;

json::value toJson(const TimedService::Event &event)
{
    json::object attributes;
    for (const auto &[key, value] : event.get<0>())
        attributes[key] = value;
    const auto &time = event.get<2>();
    json::array recurrences;
    for (const auto &r : event.get<3>())
        recurrences.push_back(json::object{{"months", r.get<0>()},
                                           {"weekdays", r.get<1>()},
                                           {"days", r.get<2>()},
                                           {"hours", r.get<3>()},
                                           {"minutes", r.get<4>()},
                                           {"start", r.get<5>()},
                                           {"end", r.get<6>()}});
    json::array actions;
    for (const auto &a : event.get<4>())
        actions.push_back(json::object{{"service", a.get<0>()},
                                       {"path", a.get<1>()},
                                       {"interface", a.get<2>()},
                                       {"method", a.get<3>()},
                                       {"flags", a.get<4>()}});
    return json::object{
        {"attributes", std::move(attributes)},
        {"flags", event.get<1>()},
        {"time", json::array{time.get<0>(), time.get<1>(), time.get<2>(), time.get<3>(), time.get<4>()}},
        {"recurrences", std::move(recurrences)},
        {"actions", std::move(actions)}};
}

} // namespace

TimedService::TimedService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_connection(host.connection)
    , m_methods(getObject(), ru::zyl::Timed1_adaptor::INTERFACE_NAME, host,
                {{"add_event", StandIn::ReplyType::UInt32},
                 {"cancel", StandIn::ReplyType::Boolean},
                 {"get_alarm_present", StandIn::ReplyType::Boolean}})
{
    registerAdaptor();
}

TimedService::~TimedService()
{
    unregisterAdaptor();
}

void TimedService::add_event(sdbus::Result<uint32_t> &&result, Event event)
{
    m_methods.serve(std::move(result), "add_event", json::array{toJson(event)},
                    [this, &event](const StandIn::Behaviour &behaviour) {
                        const uint32_t cookie = ++m_lastCookie;
                        m_events[cookie] = event;
                        return std::tuple(behaviour.replyOr<uint32_t>(cookie));
                    });
}

void TimedService::cancel(sdbus::Result<bool> &&result, uint32_t cookie)
{
    m_methods.serve(std::move(result), "cancel", json::array{json::value(cookie)},
                    [this, cookie](const StandIn::Behaviour &behaviour) {
                        const bool known = m_events.erase(cookie) > 0;
                        return std::tuple(behaviour.replyOr<bool>(known));
                    });
}

void TimedService::get_alarm_present(sdbus::Result<bool> &&result)
{
    m_methods.serve(std::move(result), "get_alarm_present", json::array{},
                    [](const StandIn::Behaviour &behaviour) { return std::tuple(behaviour.replyOr<bool>(false)); });
}

void TimedService::sendAlarmPresentChanged(const bool &present)
{
    emitAlarm_present_changed(present);
}

void TimedService::fire(const uint32_t &cookie)
{
    const auto found = m_events.find(cookie);
    if (found == m_events.end())
        throw sdbus::Error("org.freedesktop.DBus.Error.InvalidArgs", "No event with cookie " + std::to_string(cookie));
    std::map<std::string, sdbus::Variant> attributes;
    for (const auto &[key, value] : found->second.get<0>())
        attributes.emplace(key, sdbus::Variant(value));
    for (const Action &action : found->second.get<4>()) {
        if (!(action.get<4>() & WhenTriggered))
            continue;
        auto proxy = sdbus::createProxy(m_connection, action.get<0>(), action.get<1>());
        auto call = proxy->createMethodCall(action.get<2>(), action.get<3>());
        if (action.get<4>() & SendAttributes)
            call << attributes;
        proxy->callMethod(call, 5'000'000);
    }
}

} // namespace Platform
