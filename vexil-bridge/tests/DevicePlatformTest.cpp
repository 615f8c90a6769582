#include "BridgeWorld.h"
#include "RefusalLog.h"

#include <QJsonObject>
#include <QLocalSocket>
#include <QRegularExpression>
#include <filesystem>
#include <support/BusNames.h>
#include <support/PrivateBus.h>
#include <support/Process.h>
#include <support/ScopedEnv.h>
#include <support/qt/SpinUntil.h>
#include <unistd.h>

namespace {

using namespace Replies;
using TestSupport::Process;

using DriverSocket = BridgeWorld;

/// Copies of the driver programs in `folder`, where user 65534 can run them: the build folder may
/// lie below a folder that only root may enter.
std::string driverProgramsFor65534(const std::filesystem::path &folder)
{
    namespace fs = std::filesystem;
    const fs::path drivers = folder / "drivers";
    fs::create_directories(drivers);
    fs::permissions(drivers, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    for (const char *name : {"vexil-driver-standin", "libvexil-driver-hook.so"})
        fs::copy_file(fs::path(VEXIL_DRIVER_HOOK_DIR) / name, drivers / name, fs::copy_options::overwrite_existing);
    return drivers.string();
}

TEST_F(DriverSocket, TakesAnnouncementsAndRepliesButNoCommands)
{
    const TestSupport::TempDir dir("vexil-refused");
    const std::string marker = (dir / "marker").string();
    QLocalSocket driver;
    QByteArray arrived;
    QObject::connect(&driver, &QLocalSocket::readyRead, [&] {
        arrived += driver.readAll();
        driver.write(R"({"status":0,"value":"from the driver"})");
    });
    ASSERT_TRUE(spinUntil([&] {
        if (driver.state() == QLocalSocket::UnconnectedState)
            driver.connectToServer(driverSocket());
        return driver.state() == QLocalSocket::ConnectedState;
    }));
    driver.write(
        command("getStatus") +
        command("execute", QByteArray::fromStdString(R"(["system:shell",["/bin/touch",[")" + marker + R"("]]])")) +
        announcement("demo"));
    driver.flush();

    auto tool = connect();
    tool->send(command("initialize", R"(["demo"])"));
    // The tool is told "unknown_app" until the announcement has been handled.
    QJsonObject reply;
    ASSERT_TRUE(spinUntil([&] {
        tool->send(command("findElement"));
        reply = tool->reply();
        return reply.value("value") == "from the driver";
    }));
    EXPECT_EQ(arrived, R"({"cmd":"action","action":"findElement"})");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

class NobodysSession : public BridgeWorld {
protected:
    NobodysSession()
        : BridgeWorld([this](DeviceSetup &setup) { serveNobodysSession(setup); })
    {
    }
};

// Any local user may connect to the drivers' socket; an announcement used to make it the driver of
// any application, and root's tool typed its passwords into it.
TEST_F(NobodysSession, TakesAnnouncementsOnlyFromRootTheBridgesUserOrTheSessionsUserRunningTheApplication)
{
    if (const std::string refused = openDriverSocketToNobody(); !refused.empty())
        GTEST_SKIP() << refused;
    const std::string socket = driverSocket().toStdString();
    const std::string drivers = driverProgramsFor65534(m_sockets.path());
    const std::string standin = drivers + "/vexil-driver-standin";
    const std::string rootScript = m_sockets.write("root.json", R"({"setText":"by root"})").string();
    const std::string suffix = std::to_string(::getpid());
    const LogCapture log;
    const auto typed = [](Peer &tool) {
        tool.send(command("setText", R"(["password-field","secret"])"));
        return tool.reply().value("value");
    };
    const auto announced = [](Peer &tool, const std::string &name) {
        return spinUntil([&] {
            tool.send(command("queryAppState", QByteArray::fromStdString("[\"" + name + "\"]")));
            return tool.reply().value("value") != "NOT_RUNNING";
        });
    };

    // A stranger claims the application of root's driver.
    const std::string victim = "victim-" + suffix;
    auto tool = connect();
    tool->send(command("initialize", QByteArray::fromStdString("[\"" + victim + "\"]")));
    Process rootDriver({standin, "--socket", socket, "--name", victim, "--script", rootScript});
    ASSERT_TRUE(announced(*tool, victim));
    Process stranger(asNobody({standin, "--socket", socket, "--name", victim}));
    EXPECT_TRUE(spinUntil([&] { return !stranger.running(); })) << "the stranger's connection stays open";
    EXPECT_FALSE(
        log.lines().filter(QRegularExpression("Refusing the announcement of victim-.* by user 65534")).isEmpty());
    EXPECT_EQ(typed(*tool), "by root");

    // The session's user running the application drives it, until root's driver takes it over.
    const std::string own = "own-" + suffix;
    const auto program = m_sockets / own;
    std::filesystem::copy_file(VEXIL_HOOKED_APP, program);
    m_sockets.write(own + ".desktop", "[Desktop Entry]\nExec=" + program.string() + " %U\n");
    TestSupport::ProcessOptions hooked;
    hooked.env["LD_LIBRARY_PATH"] = drivers;
    hooked.env["VEXIL_DRIVER_SOCKET"] = socket;
    // Preloaded past setpriv, which would otherwise take the hook for itself.
    Process owned(asNobody({"env", "LD_PRELOAD=libvexil-driver-hook.so", program.string()}), hooked);
    auto ownTool = connect();
    ownTool->send(command("initialize", QByteArray::fromStdString("[\"" + own + "\"]")));
    ASSERT_TRUE(announced(*ownTool, own));
    EXPECT_EQ(typed(*ownTool), "");
    Process overOwner({standin, "--socket", socket, "--name", own, "--script", rootScript});
    EXPECT_TRUE(spinUntil([&] {
        return !log.lines().filter(QString::fromStdString("The driver of " + own + " of user 65534")).isEmpty();
    }));
    EXPECT_EQ(typed(*ownTool), "by root");
}

// Any user can give a process of their own the application's name: the process search then finds
// it, but only the session's user is taken on its word.
TEST_F(DriverSocket, RefusesAnotherUsersProcessThatCarriesTheApplicationsName)
{
    if (const std::string refused = openDriverSocketToNobody(); !refused.empty())
        GTEST_SKIP() << refused;
    const std::string drivers = driverProgramsFor65534(m_sockets.path());
    const LogCapture log;
    const std::string name = "named-" + std::to_string(::getpid());
    const auto program = m_sockets / name;
    std::filesystem::copy_file(VEXIL_HOOKED_APP, program);
    TestSupport::ProcessOptions hooked;
    hooked.env["LD_LIBRARY_PATH"] = drivers;
    hooked.env["VEXIL_DRIVER_SOCKET"] = driverSocket().toStdString();
    Process impostor(asNobody({"env", "LD_PRELOAD=libvexil-driver-hook.so", program.string()}), hooked);
    EXPECT_TRUE(spinUntil([&] {
        return !log.lines()
                    .filter(QRegularExpression(
                        QString::fromStdString("Refusing the announcement of " + name + " by user 65534")))
                    .isEmpty();
    }));
    auto tool = connect();
    tool->send(command("queryAppState", QByteArray::fromStdString("[\"" + name + "\"]")));
    EXPECT_EQ(tool->reply().value("value"), "NOT_RUNNING");
}

// As another user: sends the drivers' socket `count` commands and then an announcement of an
// application that it does not own, and waits until the bridge closes the connection.
const char *const RefusalFlood = R"(
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.settimeout(60)
command = b'{"cmd":"action","action":"getStatus"}\n'
s.sendall(command * int(sys.argv[2]) + b'{"appConnect":{"appName":"flooded"}}\n')
while s.recv(4096):
    pass
)";

// Every refusal was a warning: any local user could fill the log through the drivers' socket.
TEST_F(DriverSocket, LogsOnlyAFewRefusalsOfAUserWhoFloodsThem)
{
    if (const std::string refused = openDriverSocketToNobody(); !refused.empty())
        GTEST_SKIP() << refused;
    // Not 65534, whose refusals other tests of this program look for: the limit is the process's.
    const uid_t flooder = 65533;
    const LogCapture log;
    const auto refusals = [&](uid_t uid) {
        return log.lines().filter(QRegularExpression(QStringLiteral("Refusing .* user %1\\b").arg(uid))).size();
    };
    Process flood(asUser(flooder, {"/usr/bin/python3", "-c", RefusalFlood, driverSocket().toStdString(), "50"}));
    ASSERT_TRUE(spinUntil([&] { return !flood.running(); }, 60000));
    EXPECT_EQ(flood.wait(std::chrono::seconds(0)), 0);
    EXPECT_EQ(refusals(flooder), qsizetype(RefusalLog::LinesPerMinute)) << log.lines().join('\n').toStdString();

    // Another user's refusals are still logged.
    QLocalSocket root;
    root.connectToServer(driverSocket());
    ASSERT_TRUE(spinUntil([&] { return root.state() == QLocalSocket::ConnectedState; }));
    root.write(command("getStatus"));
    EXPECT_TRUE(spinUntil([&] { return refusals(0) == 1; }));
}

/// A private system bus whose login manager lists users 100000 and 100001, in that order.
class LoggedInUsers : public testing::Test {
protected:
    LoggedInUsers()
    {
        TestSupport::ProcessOptions options;
        options.env["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address();
        logind = std::make_unique<Process>(
            std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"},
            options);
        EXPECT_TRUE(TestSupport::waitForNameOwner(bus.address(), "org.freedesktop.login1"));
        for (const char *uid : {"100000", "100001"})
            login1("org.freedesktop.DBus.Mock.AddUser", {uid, std::string("user") + uid, "true"});
    }

    void login1(const std::string &method, const std::vector<std::string> &args)
    {
        std::vector<std::string> argv{"gdbus",         "call",
                                      "--address",     bus.address(),
                                      "--dest",        "org.freedesktop.login1",
                                      "--object-path", "/org/freedesktop/login1",
                                      "--method",      method};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto result = Process::run(argv);
        EXPECT_EQ(result.exitCode, 0) << result.err;
    }

    TestSupport::PrivateBus bus{"vexil-system"};
    TestSupport::ScopedEnv systemBus{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()};
    std::unique_ptr<Process> logind;
    TestSupport::TempDir sockets{"vexil-driver"};
};

TEST_F(LoggedInUsers, TheSessionFollowsTheFirstUserAndThenEachNewLogin)
{
    QABridge bridge{nullptr, 0, 30000, QString::fromStdString((sockets / "driver").string())};
    EXPECT_EQ(qgetenv("XDG_RUNTIME_DIR"), "/run/user/100000");
    EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/run/user/100000/dbus/user_bus_socket");

    login1("org.freedesktop.DBus.Mock.EmitSignal",
           {"org.freedesktop.login1.Manager", "UserNew", "uo",
            "[<uint32 100001>, <objectpath '/org/freedesktop/login1/user/100001'>]"});
    EXPECT_TRUE(spinUntil([] { return qgetenv("XDG_RUNTIME_DIR") == "/run/user/100001"; }));
    EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/run/user/100001/dbus/user_bus_socket");
}

} // namespace
