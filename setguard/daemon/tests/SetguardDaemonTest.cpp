/*
 * Runs the built daemon as a separate process and judges it from outside, by its bus name, exit
 * code and output. Most tests use the fixture's private bus; the last one starts a bus of its own,
 * because it needs a service folder from which the bus can launch the daemon. Since the processes
 * run side by side, the tests wait for a state to appear instead of assuming it.
 */
#include "support/BusNames.h"
#include "support/PrivateBusTest.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>
#include <sstream>

using namespace TestSupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char *ServiceName = "ru.zyl.Setguard";

// A file that is missing or still empty gives "", so this can be polled before the daemon has
// written anything.
std::string readFile(const fs::path &path)
{
    std::ifstream stream(path);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

// The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, or the loop would not end.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class SetguardDaemon : public PrivateBusTest {
protected:
    TempDir logs;
};

} // namespace

TEST_F(SetguardDaemon, OwnsItsNameAndEndsByItselfWhenNobodyCalls)
{
    // The objects count as called when they are made, so an unused daemon lives two intervals.
    Process::Options options;
    options.env["SETGUARD_IDLE_TIMEOUT_MS"] = "300";
    // Taken before the process starts, so the measured life includes start-up; only the lower
    // bound of one interval is checked.
    const auto start = std::chrono::steady_clock::now();
    Process daemon({SETGUARD_DAEMON_PROGRAM}, options, (logs / "out").string(), (logs / "err").string());

    EXPECT_TRUE(waitForNameOwner(systemBus().address(), ServiceName));
    const auto exitCode = daemon.wait(15s);
    const auto lived = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(exitCode, 0) << readFile(logs / "out");
    EXPECT_GE(lived, 300ms);
    // A wait of 0 ms asks just once: with the process gone, the name must be free already.
    EXPECT_FALSE(waitForNameOwner(systemBus().address(), ServiceName, 0ms));
}

TEST_F(SetguardDaemon, KeepsItsDefaultIdleTimeOutWhenTheVariableIsNoNumber)
{
    Process::Options options;
    options.env["SETGUARD_IDLE_TIMEOUT_MS"] = "soon";
    Process daemon({SETGUARD_DAEMON_PROGRAM}, options, (logs / "out").string(), (logs / "err").string());

    ASSERT_TRUE(waitForNameOwner(systemBus().address(), ServiceName));
    // The daemon's main evaluates the timeout and the connection as arguments of one call, in no
    // fixed order, so the warning may come after the name is owned and has to be waited for.
    EXPECT_TRUE(waitFor([&] {
        return readFile(logs / "out").find("Ignoring SETGUARD_IDLE_TIMEOUT_MS='soon'") != std::string::npos;
    })) << readFile(logs / "out");
    // Shows that the bad value was not taken as zero or as a very short wait.
    EXPECT_TRUE(daemon.running());
}

TEST_F(SetguardDaemon, FailsToStartWhenItsNameIsTaken)
{
    // Must stay alive to the end of the test, since the name is released with the connection.
    auto holder = sdbus::createSystemBusConnection(ServiceName);

    const auto result = Process::run({SETGUARD_DAEMON_PROGRAM});

    EXPECT_EQ(result.exitCode, 1);
    // rfind with position 0 is a test for a prefix. The rest of the error's name is left open.
    EXPECT_EQ(result.out.rfind("[E] Couldn't create service ru.zyl.Setguard: [org.freedesktop.DBus.Error.", 0), 0)
        << result.out;
}

TEST_F(SetguardDaemon, IsStartedByTheBusOnTheFirstCallToItsName)
{
    TempDir bus;
    const fs::path program = SETGUARD_DAEMON_PROGRAM;
    // Fills in the folder of the program under test, so the bus launches this build and not an
    // installed one.
    bus.write("services/ru.zyl.Setguard.service",
              replaced(readFile(SETGUARD_ACTIVATION_TEMPLATE), "@bindir@", program.parent_path().string()));
    const fs::path socket = bus / "socket";
    bus.write("bus.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" + socket.string() +
                              R"(</listen>
  <auth>EXTERNAL</auth>
  <servicedir>)" + (bus / "services").string() +
                              R"(</servicedir>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow send_type="signal"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
  </policy>
</busconfig>
)");
    // Without --nofork the bus would detach and the Process object would lose hold of it.
    Process daemon({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + (bus / "bus.conf").string()}, {},
                   (bus / "bus.log").string(), (bus / "bus.log").string());
    const std::string address = "unix:path=" + socket.string();
    ASSERT_TRUE(waitFor([&] { return fs::exists(socket); })) << readFile(bus / "bus.log");

    // The name has no owner yet, so this call makes the bus launch the daemon. Ping is answered by
    // the bus library itself, so no object of the daemon has to exist at "/".
    const auto ping = Process::run({"gdbus", "call", "--address", address, "--dest", ServiceName, "--object-path", "/",
                                    "--method", "org.freedesktop.DBus.Peer.Ping"});

    EXPECT_EQ(ping.exitCode, 0) << ping.err << readFile(bus / "bus.log");
    const auto owner = Process::run({"gdbus", "call", "--address", address, "--dest", "org.freedesktop.DBus",
                                     "--object-path", "/org/freedesktop/DBus", "--method",
                                     "org.freedesktop.DBus.GetConnectionUnixProcessID", ServiceName});
    // "(uint32 1234,)"
    const auto number = owner.out.find_first_of("0123456789", owner.out.find(' '));
    // A failed call leaves the output empty; both searches then give npos and the error text is
    // shown.
    ASSERT_NE(number, std::string::npos) << owner.err;
    // The search began at the space because "uint32" holds digits too: from the start it would
    // have found 32. stol stops at the comma, so "1234,)" gives 1234.
    const pid_t pid = static_cast<pid_t>(std::stol(owner.out.substr(number)));
    // The link in /proc holds the resolved path, so the program must be given as an absolute path
    // without links.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), program);
    // The bus started it, so it is no child of ours: it is ended by its process id.
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(waitFor([&] { return !waitForNameOwner(address, ServiceName, 0ms); }));
}
