/*
 * Serves the keep-alive interface and its test control on one bus object. Client calls update a
 * map from activity name to state, and then a shared helper for scripted methods deals with the
 * answer. The control calls wake the waiting activities or change the blanking status, and both
 * announce the effect to clients as signals.
 */
#include "service/KeepAliveService.h"

#include <boost/json.hpp>

namespace json = boost::json;

namespace Platform {

KeepAliveService::KeepAliveService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_methods(getObject(), ru::zyl::KeepAlive1_adaptor::INTERFACE_NAME, host,
                {{"Run", StandIn::ReplyType::None},
                 {"Stop", StandIn::ReplyType::None},
                 {"Wait", StandIn::ReplyType::None},
                 {"GetBlankingStatus", StandIn::ReplyType::None}})
{
    // Comes last, when the members are built, because calls can arrive once the object is
    // registered.
    registerAdaptor();
}

KeepAliveService::~KeepAliveService()
{
    unregisterAdaptor();
}

void KeepAliveService::Run(sdbus::Result<> &&result, std::string activity)
{
    m_activities[activity] = State::Running;
    m_methods.serve(std::move(result), "Run", json::array{json::value(activity)});
}

void KeepAliveService::Stop(sdbus::Result<> &&result, std::string activity)
{
    // A stopped activity is dropped rather than kept as Stopped, so the map does not grow with
    // finished ones.
    m_activities.erase(activity);
    m_methods.serve(std::move(result), "Stop", json::array{json::value(activity)});
}

void KeepAliveService::Wait(sdbus::Result<> &&result, std::string activity, int32_t from, int32_t to)
{
    m_activities[activity] = State::Waiting;
    m_methods.serve(std::move(result), "Wait", json::array{json::value(activity), json::value(from), json::value(to)});
}

void KeepAliveService::GetBlankingStatus(sdbus::Result<int32_t> &&result)
{
    m_methods.serve(std::move(result), "GetBlankingStatus", {},
                    [this](const StandIn::Behaviour &) { return std::tuple(m_blankingStatus); });
}

std::vector<std::string> KeepAliveService::WakeWaiting()
{
    std::vector<std::string> woken;
    for (auto &[activity, state] : m_activities) {
        if (state != State::Waiting)
            continue;
        state = State::Running;
        woken.push_back(activity);
    }
    // Signals go out only after all states are updated, in the map's name order.
    for (const std::string &activity : woken)
        emitRunning(activity);
    return woken;
}

void KeepAliveService::SetBlankingStatus(const int32_t &status)
{
    // Setting the current value again sends no signal.
    if (status == m_blankingStatus)
        return;
    m_blankingStatus = status;
    emitBlankingStatusChanged(status);
}

} // namespace Platform
