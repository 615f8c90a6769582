#include "support/DaemonProcess.h"
#include "support/launchwright/LaunchwrightFixture.h"

#include <csignal>
#include <optional>
#include <unistd.h>

using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

// The real runtime manager with its stand-ins, on the buses of one daemon test. It is a gtest test
// class only by descent: the daemon's fixture runs the test.
class RealPairUserManager : public LaunchwrightTest {
public:
    RealPairUserManager(const std::string &systemBus, const std::string &sessionBus)
        : LaunchwrightTest(systemBus, sessionBus)
    {
    }

    using LaunchwrightTest::app;
    using LaunchwrightTest::log;
    using LaunchwrightTest::records;
    using LaunchwrightTest::showProcess;
    using LaunchwrightTest::startLaunchwright;

    void TestBody() override {}
};

// pkm-daemon in front of the real system service, which forwards to the real runtime manager. The
// manager's "ru.example.viewer" is lw-test-app: the package's own program ends at once, and a running
// instance is what an upgrade has to wait for.
class RealPairDaemonTest : public DaemonProcess {
protected:
    void SetUp() override
    {
        DaemonProcess::SetUp();
        // The real pair takes the names of the runtime stand-in and of the launcher stand-in.
        runtime.reset();
        launcher.reset();
        manager = std::make_unique<RealPairUserManager>(systemBus().address(), sessionBus().address());
        // More than one instance may run: a Start during the upgrade meets the block, not the instance.
        manager->app(kViewerId, {}, "X-Tuvo-Single-Instance=no\n");
        ASSERT_TRUE(manager->startLaunchwright()) << manager->log();
        ASSERT_TRUE(waitForNameOwner(systemBus().address(), "ru.zyl.Launchwright.User")) << manager->log();

        // The system service forwards only to a runtime manager of the current user: this process's.
        users =
            std::make_unique<StandIn>("usermanager-standin", systemBus().address(), "org.kestraneos.usermanager",
                                      R"({"methods": {"currentUser": {"reply": )" + std::to_string(::getuid()) + "}}}");
        fs::create_directory_symlink("/proc", serviceRoot / "proc");
        service = std::make_unique<Process>(
            std::vector<std::string>{"env", "LAUNCHWRIGHT_ROOTFS=" + serviceRoot.path().string(),
                                     "LAUNCHWRIGHT_DAEMON_TIMEOUT=600000", LAUNCHWRIGHT_SYSTEM_PROGRAM},
            Process::Options(), serviceLog.string(), serviceLog.string());
        // The runtime manager identifies its callers through its root's process entries.
        manager->showProcess(service->pid());
        ASSERT_TRUE(waitForNameOwner(systemBus().address(), "ru.zyl.Launchwright")) << read(serviceLog);
    }

    void TearDown() override
    {
        controlCalls.reset();
        client.reset();
        daemon.reset();
        service.reset();
        users.reset();
        manager.reset();
        DaemonProcess::TearDown();
    }

    // The runtime manager through the system service, as a system client calls it.
    ProcessResult control(const std::string &method, const std::string &argument,
                          const std::string &object = "Control1")
    {
        Process::Options options;
        options.env = {{"DBUS_SYSTEM_BUS_ADDRESS", systemBus().address()}};
        return Process::run({"gdbus", "call", "--system", "--dest", "ru.zyl.Launchwright", "--object-path",
                             "/ru/zyl/Launchwright/" + object, "--method",
                             "ru.zyl.Launchwright." + object + "." + method, argument},
                            options);
    }

    // The pid of the one lw-test-app instance that has written its record, once there is exactly one.
    std::optional<pid_t> runningViewer() const
    {
        std::optional<pid_t> found;
        for (const auto &entry : fs::directory_iterator(manager->records)) {
            if (entry.path().extension() != ".rec")
                continue;
            const pid_t pid = std::stoi(entry.path().stem().string());
            if (::kill(pid, 0) != 0)
                continue;
            if (found)
                return std::nullopt;
            found = pid;
        }
        return found;
    }

    /// Watches the system-control calls on the system bus, where the system service hands them on to
    /// the runtime manager: what the manager was asked, in order, whatever its log keeps of it.
    void watchSystemControl()
    {
        controlCalls = std::make_unique<Process>(
            std::vector<std::string>{"dbus-monitor", "--address", systemBus().address(),
                                     "type='method_call',interface='ru.zyl.Launchwright.SystemControl1'"},
            Process::Options(), monitorLog.string());
        ASSERT_TRUE(waitFor([&] { return fs::exists(monitorLog) && fs::file_size(monitorLog) > 0; }));
    }

    /// Where the first system-control call of the method stands among those watched.
    std::size_t managerAsked(const std::string &method) const
    {
        return read(monitorLog).find("interface=ru.zyl.Launchwright.SystemControl1; member=" + method + "\n");
    }

    std::unique_ptr<RealPairUserManager> manager;
    TempDir serviceRoot{"pkm-real-system-service"};
    fs::path serviceLog = serviceRoot / "service.log";
    std::unique_ptr<StandIn> users;
    std::unique_ptr<Process> service;
    fs::path monitorLog = serviceRoot / "system-control.monitor";
    std::unique_ptr<Process> controlCalls;
};

TEST_F(RealPairDaemonTest, UpgradeOfARunningApplicationBlocksItsLaunchUntilTheInstanceEndsAndTheNewVersionIsIn)
{
    startDaemon();
    watchSystemControl();
    install(signedViewer("1.0"));
    const ProcessResult started = control("Start", kViewerId);
    ASSERT_EQ(started.exitCode, 0) << started.err << manager->log();
    ASSERT_TRUE(waitFor([&] { return runningViewer().has_value(); })) << manager->log();
    const pid_t first = *runningViewer();

    // The daemon asks for the block before it answers; the new version then waits for the instance.
    install(signedViewer("2.0"));
    const Core::Configuration configuration;
    const fs::path upgradeState =
        Core::PKM::DatabasePathResolver(configuration).packageBaseDirectory(kViewerId) / ".upgrade";
    EXPECT_EQ(read(upgradeState), "i") << "the new version waits for the instance\n" << log();
    const ProcessResult blocked = control("Start", kViewerId);
    EXPECT_NE(blocked.err.find("ru.zyl.Launchwright.Error.ApplicationBlocked"), std::string::npos)
        << blocked.out << blocked.err;
    ASSERT_TRUE(waitFor([&] { return managerAsked("WaitForNotRunning") != std::string::npos; }))
        << read(monitorLog) << read(serviceLog);
    EXPECT_EQ(::kill(first, 0), 0) << "the upgrade must not end the instance itself";
    EXPECT_TRUE(upgraded().empty());

    // The instance is ended (as the store does before a restart); the wait is answered and the upgrade
    // completes.
    const ProcessResult terminated = control("Terminate", kViewerId, "SystemControl1");
    ASSERT_EQ(terminated.exitCode, 0) << terminated.err << manager->log();
    ASSERT_TRUE(waitFor([&] { return managerAsked("AllowLaunch") != std::string::npos; }, std::chrono::seconds(60)))
        << read(monitorLog) << log();
    EXPECT_NE(::kill(first, 0), 0);
    EXPECT_TRUE(waitFor([&] { return upgraded() == std::vector<std::string>{"2.0-3"}; })) << log();
    expectConsistent("2.0-3");

    const std::string asked = read(monitorLog);
    EXPECT_LT(managerAsked("PreventLaunch"), managerAsked("WaitForNotRunning")) << asked;
    EXPECT_LT(managerAsked("WaitForNotRunning"), managerAsked("Terminate")) << asked;
    EXPECT_LT(managerAsked("Terminate"), managerAsked("AllowLaunch")) << asked;

    const ProcessResult again = control("Start", kViewerId);
    ASSERT_EQ(again.exitCode, 0) << again.err << manager->log();
    ASSERT_TRUE(waitFor([&] { return runningViewer().has_value(); })) << manager->log();
    EXPECT_NE(*runningViewer(), first);
}

} // namespace
