#pragma once

#include <functional>
#include <memory>
#include <sdbus-c++/IConnection.h>

namespace Core::PKM {

/// Opens a new connection to the current user's session bus, owned by the caller; failures are
/// exceptions. Services in a user session (hooks, the notifier) are reached through one of these.
using SessionBusConnector = std::function<std::unique_ptr<sdbus::IConnection>()>;

} // namespace Core::PKM
