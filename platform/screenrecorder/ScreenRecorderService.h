#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <org.quorlin.screenrecorder_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>
#include <string>

namespace Platform {

/// The device's screen recorder: Start moves it from ready (1) to recording (2), Stop writes an empty
/// file named after the recording's number into its folder, reports it and is ready again; SetScale is
/// taken in any state. Every
/// method is recorded and scriptable; a scripted error leaves the state alone.
class ScreenRecorderService final : public sdbus::AdaptorInterfaces<org::quorlin::screenrecorder_adaptor> {
public:
    static constexpr const char *BusName = "org.quorlin.screenrecorder";
    static constexpr const char *ObjectPath = "/org/quorlin/screenrecorder";
    static constexpr int Ready = 1;
    static constexpr int Recording = 2;
    /// Configuration keys: the state at start (1), the folder recordings go to ("/tmp") and how long
    /// a stopped recording takes to finish after Stop is answered (0 ms).
    static constexpr const char *StateKey = "state";
    static constexpr const char *DirectoryKey = "directory";
    static constexpr const char *FinishDelayKey = "finishDelayMs";
    /// The error of a Start or Stop that the current state does not allow.
    static constexpr const char *WrongStateError = "org.quorlin.screenrecorder.Error.WrongState";

    explicit ScreenRecorderService(const StandIn::Host &host);
    ~ScreenRecorderService();

private:
    void GetState(sdbus::Result<int32_t> &&result) override;
    void Start(sdbus::Result<> &&result) override;
    void Stop(sdbus::Result<> &&result) override;
    void SetScale(sdbus::Result<> &&result, double scale) override;

    /// Answers `member` as scripted; unless an error is scripted, refuses it (WrongStateError) outside
    /// `from`, and otherwise runs `change` once the reply has gone out, as a recorder reports its new
    /// state after it took the request.
    void transition(sdbus::Result<> &&result, const std::string &member, int from, std::function<void()> change,
                    std::chrono::milliseconds later = {});

    StandIn::EventLoop &m_loop;
    StandIn::ScriptedMethods m_methods;
    std::string m_directory;
    std::chrono::milliseconds m_finishDelay{0};
    int m_state = Ready;
    int m_recordings = 0;
};

} // namespace Platform
