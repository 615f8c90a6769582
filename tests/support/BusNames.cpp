/*
 * Polls the message bus over a connection of its own, asking every 10 ms whether a name is owned,
 * until it is or the deadline passes.
 */
#include "support/BusNames.h"

#include <sdbus-c++/sdbus-c++.h>
#include <thread>

namespace TestSupport {

bool waitForNameOwner(const std::string &address, const std::string &name, std::chrono::milliseconds timeout)
{
    auto connection = sdbus::createSessionBusConnectionWithAddress(address);
    auto bus = sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        bool owned = false;
        bus->callMethod("NameHasOwner").onInterface("org.freedesktop.DBus").withArguments(name).storeResultsTo(owned);
        if (owned)
            return true;
        // Checked only after a query, so a zero timeout still asks once and an owner found late
        // still counts.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace TestSupport
