#pragma once

#include "support/PrivateBus.h"
#include "support/Process.h"
#include "support/TempDir.h"

#include <memory>
#include <string>
#include <vector>

namespace TestSupport {

/// A user's dconf as the code under test sees it: a private session bus with Debian's dconf
/// service, its files under temporary XDG folders. Sets DBUS_SESSION_BUS_ADDRESS, XDG_CONFIG_HOME
/// and XDG_RUNTIME_DIR for the process; throws when the service does not come up.
class DconfSession {
public:
    DconfSession();
    DconfSession(const DconfSession &) = delete;
    DconfSession &operator=(const DconfSession &) = delete;
    /// dconf's bus connection raises SIGTERM when the bus goes away: it is ignored from here on.
    ~DconfSession();

    const std::string &busAddress() const { return m_bus.address(); }
    PrivateBus &bus() { return m_bus; }
    /// Runs the `dconf` tool on this session and returns its output; throws when it fails.
    std::string dconf(const std::vector<std::string> &arguments) const;

private:
    TempDir m_home{"dconf-session"};
    PrivateBus m_bus{"dconf-session"};
    std::unique_ptr<Process> m_service;
};

} // namespace TestSupport
