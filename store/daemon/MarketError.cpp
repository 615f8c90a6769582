/*
 * Wraps a failure message in the store's single D-Bus error name.
 */
#include "MarketError.h"

namespace Daemon::Market {

sdbus::Error makeError(const std::string &message)
{
    return sdbus::Error("ru.zyl.Market.Error", message);
}

} // namespace Daemon::Market
