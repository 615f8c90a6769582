#include "BridgeWorld.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <support/Process.h>
#include <support/ScopedEnv.h>
#include <support/qt/SpinUntil.h>

namespace {

using namespace Replies;

const QByteArray HookActive = R"({"status":0,"value":"active"})";
const QByteArray NotRunning = R"({"status":0,"value":"NOT_RUNNING"})";

/// Applications launched here find the driver hook through the loader's path and connect to this
/// bridge's driver socket.
class HookedLaunch : public BridgeWorld {
protected:
    QByteArray initialize() const
    {
        return command("initialize", "[\"" + QByteArray::fromStdString(app.string()) + "\"]");
    }
    QByteArray queryAppState() const { return command("queryAppState", "[\"" + name + "\"]"); }

    /// Has `tool` ask until the application's driver has announced itself.
    bool announced(Peer &tool) const
    {
        return spinUntil([&] {
            tool.send(queryAppState());
            return tool.reply().value("value") != "NOT_RUNNING";
        });
    }

    /// An instance started ahead of time, whose driver answers the readiness question with `readiness`.
    std::unique_ptr<TestSupport::Process> prestart(const std::string &readiness)
    {
        TestSupport::ProcessOptions options;
        options.env["LD_PRELOAD"] = "libvexil-driver-hook.so";
        options.env["VEXIL_DRIVER_SCRIPT"] =
            m_sockets.write("script", R"({"isUiDumpValid":")" + readiness + "\"}").string();
        return std::make_unique<TestSupport::Process>(std::vector<std::string>{app.string(), "-prestart"}, options);
    }

    /// The application under a name of this test's own: the bridge looks for prestarted instances
    /// among all processes by name, and tests running side by side must not see each other's.
    QByteArray name = QByteArray("hooked-") + testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::path app = copyApp(m_sockets / name.toStdString());

    static std::filesystem::path copyApp(const std::filesystem::path &to)
    {
        std::filesystem::copy_file(VEXIL_HOOKED_APP, to);
        return to;
    }

    TestSupport::ScopedEnv libraries{"LD_LIBRARY_PATH", VEXIL_DRIVER_HOOK_DIR};
    TestSupport::ScopedEnv socket{"VEXIL_DRIVER_SOCKET", driverSocket().toStdString()};
};

TEST_F(HookedLaunch, StartsTheApplicationWhoseHookAnnouncesItAndAnswers)
{
    auto tool = connect();
    tool->send(initialize());
    tool->send(queryAppState());
    EXPECT_EQ(tool->receive(NotRunning), NotRunning);

    tool->send(command("launchApp"));
    tool->reply(); // forwarded at once: the hook may not have announced yet
    ASSERT_TRUE(announced(*tool));
    tool->send(command("activateApp", R"(["x"])"));
    EXPECT_EQ(tool->receive(HookActive), HookActive);

    // The hook answers closeApp and ends the application, whose connection goes with it.
    tool->send(command("closeApp"));
    EXPECT_EQ(tool->receive(Empty), Empty);
    tool->send(queryAppState());
    EXPECT_EQ(tool->receive(NotRunning), NotRunning);
}

TEST_F(HookedLaunch, KeepsAPrestartedInstanceThatIsReady)
{
    auto instance = prestart("fully_init");
    auto tool = connect();
    tool->send(initialize());
    ASSERT_TRUE(announced(*tool));
    tool->send(command("launchApp"));
    EXPECT_EQ(tool->receive(HookActive), HookActive);
    EXPECT_TRUE(instance->running());
}

TEST_F(HookedLaunch, ReplacesAPrestartedInstanceThatIsNotReady)
{
    auto instance = prestart("NOT_FULLY_INIT");
    auto tool = connect();
    tool->send(initialize());
    ASSERT_TRUE(announced(*tool));
    tool->send(command("launchApp"));
    tool->reply(); // the relaunched instance may not have announced yet
    EXPECT_TRUE(instance->wait(std::chrono::seconds(10)).has_value());
    EXPECT_TRUE(spinUntil([&] {
        tool->send(command("activateApp", R"(["x"])"));
        return tool->reply().value("value") == "active";
    }));
}

} // namespace
