#pragma once

#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <unistd.h>

namespace DevicePortgateTest {

/// Calls a device object's Open: empty with the caller's own descriptor in `fd`, else the error's
/// name and message.
inline std::string callOpen(sdbus::IConnection &connection, const std::string &path, const char *interface, int &fd)
{
    fd = -1;
    try {
        sdbus::UnixFd received;
        sdbus::createProxy(connection, "ru.talvoros.DevicePortgate1", path)
            ->callMethod("Open")
            .onInterface(interface)
            .storeResultsTo(received);
        fd = ::dup(received.get());
        return {};
    } catch (const sdbus::Error &error) {
        return error.getName() + ": " + error.getMessage();
    }
}

} // namespace DevicePortgateTest
