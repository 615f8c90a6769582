#pragma once

#include "support/BusNames.h"
#include "support/PrivateBusTest.h"
#include "support/Process.h"
#include "support/ScratchRoot.h"
#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sdbus-c++/sdbus-c++.h>
#include <sstream>
#include <string>

namespace DaemonTests {

/// Runs the pkm-daemon program on the private system bus, in a scratch root that holds the
/// trusted-sources store's directory, with its output appended to one log.
class DaemonProcessTest : public TestSupport::PrivateBusTest {
protected:
    static constexpr const char *BusName = "ru.zyl.PKM";

    DaemonProcessTest() { std::filesystem::create_directories(m_root("/var/lib/trusted-sources")); }

    /// Waits until the daemon owns its name.
    std::unique_ptr<TestSupport::Process> startDaemon(const TestSupport::Process::Options &options = {})
    {
        auto daemon = std::make_unique<TestSupport::Process>(std::vector<std::string>{PKM_DAEMON_PROGRAM}, options,
                                                             m_log.string(), m_log.string());
        EXPECT_TRUE(TestSupport::waitForNameOwner(systemBus().address(), BusName)) << log();
        return daemon;
    }

    // The daemon answers the bus from its event loop.
    void ping()
    {
        auto connection = sdbus::createSessionBusConnectionWithAddress(systemBus().address());
        auto proxy = sdbus::createProxy(*connection, BusName, "/");
        proxy->callMethod("Ping").onInterface("org.freedesktop.DBus.Peer");
    }

    std::string log() const
    {
        std::ifstream in(m_log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    /// A path inside the daemon's root file system.
    std::filesystem::path rooted(const std::filesystem::path &systemPath) const { return m_root(systemPath); }

private:
    TestSupport::ScratchRoot m_root;
    TestSupport::TempDir m_dir{"pkm-daemon"};
    std::filesystem::path m_log = m_dir / "daemon.log";
};

} // namespace DaemonTests
