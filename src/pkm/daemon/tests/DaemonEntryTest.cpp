#include "support/BusNames.h"
#include "support/PrivateBusTest.h"
#include "support/Process.h"
#include "support/TempDir.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>
#include <sstream>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

constexpr const char *BusName = "ru.zyl.PKM";

class DaemonEntry : public PrivateBusTest {
protected:
    std::unique_ptr<Process> startDaemon()
    {
        auto daemon = std::make_unique<Process>(std::vector<std::string>{PKM_DAEMON_PROGRAM}, Process::Options{},
                                                m_log.string(), m_log.string());
        EXPECT_TRUE(waitForNameOwner(systemBus().address(), BusName)) << log();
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

private:
    TempDir m_dir{"pkm-daemon-entry"};
    std::filesystem::path m_log = m_dir / "daemon.log";
};

} // namespace

TEST_F(DaemonEntry, OwnsItsNameUntilAStopSignalEndsItCleanlyWhileOtherSignalsKeepTheirDefault)
{
    const std::vector<std::pair<int, int>> signalToStatus{
        {SIGTERM, 0},
        {SIGINT, 0},
        {SIGHUP, 128 + SIGHUP},
    };
    for (const auto &[signal, status] : signalToStatus) {
        auto daemon = startDaemon();
        ping();
        EXPECT_EQ(daemon->stop(signal, 10s), status) << strsignal(signal) << "\n" << log();
    }
    EXPECT_EQ(log().find("[E] "), std::string::npos) << log();
}

TEST_F(DaemonEntry, SecondInstanceFailsWithAnErrorLineAndLeavesTheFirstServing)
{
    auto first = startDaemon();

    Process::Options options;
    options.timeout = 30s;
    const ProcessResult second = Process::run({PKM_DAEMON_PROGRAM}, options);

    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.out.rfind("[E] ", 0), 0u) << second.out;
    ping();
    EXPECT_EQ(first->stop(SIGTERM, 10s), 0);
}
