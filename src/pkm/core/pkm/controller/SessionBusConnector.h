#pragma once

#include <functional>
#include <memory>
#include <sdbus-c++/IConnection.h>

namespace Core::PKM {

/// Opens a new connection to a session bus, owned by the caller; failures are exceptions. The
/// administrator's confirmation prompt is reached through one of these.
using SessionBusConnector = std::function<std::unique_ptr<sdbus::IConnection>()>;

} // namespace Core::PKM
