#pragma once

#include "standin/EventLoop.h"
#include "standin/Recorder.h"
#include "standin/Settings.h"

#include <sdbus-c++/IConnection.h>

namespace Platform::StandIn {

/// What a stand-in service is built on: its bus connection, the loop that serves it, its
/// configuration and its record file. All of them outlive the service.
struct Host {
    sdbus::IConnection &connection;
    EventLoop &loop;
    const Settings &settings;
    Recorder &recorder;
};

} // namespace Platform::StandIn
