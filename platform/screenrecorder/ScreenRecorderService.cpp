/*
 * Plays a recorder with a ready and a recording state. Start and Stop both go through
 * transition(), which checks the state while the call is answered and leaves the change, with its
 * signals, to the event loop. GetState and SetScale are answered without touching the state.
 */
#include "screenrecorder/ScreenRecorderService.h"

#include <fstream>

namespace Platform {

ScreenRecorderService::ScreenRecorderService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_loop(host.loop)
    , m_methods(getObject(), org::quorlin::screenrecorder_adaptor::INTERFACE_NAME, host,
                {{"GetState", StandIn::ReplyType::Any},
                 {"Start", StandIn::ReplyType::None},
                 {"Stop", StandIn::ReplyType::None},
                 {"SetScale", StandIn::ReplyType::None}})
    , m_directory(host.settings.stringOr(DirectoryKey, "/tmp"))
{
    if (const boost::json::value *state = host.settings.find(StateKey)) {
        // Other whole numbers than Ready and Recording are taken too; with a state of 5, for
        // example, both Start and Stop are refused.
        if (!state->is_int64())
            throw StandIn::SettingsError("'state' must be a whole number");
        m_state = static_cast<int>(state->get_int64());
    }
    if (const boost::json::value *delay = host.settings.find(FinishDelayKey)) {
        if (!delay->is_int64() || delay->get_int64() < 0)
            throw StandIn::SettingsError("'finishDelayMs' must be a whole number of milliseconds");
        m_finishDelay = std::chrono::milliseconds(delay->get_int64());
    }
    // Registered only after the settings are read, because the destructor, which unregisters, does
    // not run when the constructor throws.
    registerAdaptor();
}

ScreenRecorderService::~ScreenRecorderService()
{
    unregisterAdaptor();
}

void ScreenRecorderService::GetState(sdbus::Result<int32_t> &&result)
{
    m_methods.serve(std::move(result), "GetState", {}, [this](const StandIn::Behaviour &behaviour) {
        // A scripted reply replaces the answer only; m_state keeps its value.
        return std::make_tuple(behaviour.replyOr<int32_t>(m_state));
    });
}

void ScreenRecorderService::Start(sdbus::Result<> &&result)
{
    transition(std::move(result), "Start", Ready, [this] {
        m_state = Recording;
        emitStateChanged(m_state);
    });
}

void ScreenRecorderService::Stop(sdbus::Result<> &&result)
{
    transition(
        std::move(result), "Stop", Recording,
        [this] {
            const std::string file = m_directory + "/screenrecording-" + std::to_string(++m_recordings) + ".mp4";
            // The temporary stream creates the file and closes it at once, so the file exists when
            // the signal names it. The first one is /tmp/screenrecording-1.mp4 by default.
            std::ofstream{file};
            emitRecordingFinished(file);
            m_state = Ready;
            emitStateChanged(m_state);
        },
        m_finishDelay);
}

void ScreenRecorderService::SetScale(sdbus::Result<> &&result, double scale)
{
    m_methods.serve(std::move(result), "SetScale", {scale});
}

void ScreenRecorderService::transition(sdbus::Result<> &&result, const std::string &member, int from,
                                       std::function<void()> change, std::chrono::milliseconds later)
{
    // Stays empty when an error is scripted or the state is wrong, and then nothing is scheduled.
    // Otherwise it holds the answer's delay: with 200 ms there and a finish delay of 500 ms, Stop
    // takes effect after 700 ms.
    std::optional<std::chrono::milliseconds> after;
    m_methods.serve(std::move(result), member, {}, [&](const StandIn::Behaviour &behaviour) {
        if (m_state != from)
            throw sdbus::Error(WrongStateError, member + " is not possible in state " + std::to_string(m_state));
        after = behaviour.delay;
        return std::tuple<>();
    });
    // Scheduled after the answer, so the signals follow the reply even when the answer is delayed.
    if (after)
        m_loop.schedule(*after + later, std::move(change));
}

} // namespace Platform
