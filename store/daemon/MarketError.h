#pragma once

#include <sdbus-c++/Error.h>
#include <string>

namespace Daemon::Market {

/// The store's one D-Bus error name, "ru.zyl.Market.Error", with a message naming the failed step.
sdbus::Error makeError(const std::string &message);

} // namespace Daemon::Market
