#pragma once

#include "controller/Controller.h"

#include <functional>

namespace Daemon {

/// A change of the assembled controller before the daemon recovers and serves: steps that need
/// the controller itself, and observers of its events.
using ControllerExtension = std::function<void(Core::PKM::Controller &)>;

/// Assembles the package manager on the system bus under "ru.zyl.PKM", completes the operations
/// that an earlier run left unfinished and serves until SIGTERM or SIGINT. What fails start-up
/// leaves as an exception; a failed recovery is only logged.
void servePackageManager(const ControllerExtension &extend = {});

} // namespace Daemon
