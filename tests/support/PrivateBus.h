#pragma once

#include "support/Process.h"
#include "support/TempDir.h"

#include <filesystem>
#include <memory>
#include <string>

namespace TestSupport {

/// One private dbus-daemon with a permissive policy, listening on a socket of its own.
/// Nothing of the machine's buses is touched.
class PrivateBus {
public:
    /// `socketPath` places the socket where the code under test expects it (for example a user's
    /// "run/user/<uid>/dbus/user_bus_socket" in a scratch root); empty puts it in a temp folder.
    /// `endWithProcess` ends the daemon when the test process ends, however it ends: for a bus that
    /// lives as long as the process and is never destroyed. Make such a bus on the main thread.
    explicit PrivateBus(const std::string &name, const std::filesystem::path &socketPath = {},
                        bool endWithProcess = false);
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;
    ~PrivateBus();

    /// The address clients connect to ("unix:path=...").
    const std::string &address() const { return m_address; }
    const std::filesystem::path &socketPath() const { return m_socket; }
    /// Gives the bus a service file for this name (starting it fails), for code that asks the bus to
    /// start a service that the test runs itself: the bus refuses names it has no file for.
    void declareService(const std::string &name);

private:
    TempDir m_dir;
    std::filesystem::path m_socket;
    std::string m_address;
    std::unique_ptr<Process> m_daemon;
};

} // namespace TestSupport
