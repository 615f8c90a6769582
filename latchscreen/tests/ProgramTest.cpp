#include "support/qt/SpinUntil.h"
#include "tests/LatchscreenWorld.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace LatchscreenTest;

namespace {

// Reading Compositor.dsmeState is what brings the compositor into use; a scene that does not
// mention it leaves the bus name alone. The window's visibility goes to the log as a number, in Qt
// 0 for hidden and 5 for full screen.
const std::string CompositorScene = R"(import QtQuick 2.0
import QtQuick.Window 2.2
import ru.zyl.latchscreen 1.0
Item {
    property int shown: Window.visibility
    onShownChanged: console.log("visibility", shown)
    Component.onCompleted: console.log("scene ready", Compositor.dsmeState)
}
)";

const std::string PlainScene = R"(import QtQuick 2.0
Item { Component.onCompleted: console.log("scene ready") }
)";

class ProgramTest : public testing::Test {
protected:
    // Asks the private bus through the test's own connection; Qt's shared system bus connection
    // plays no part in these tests.
    bool compositorOwned() { return test.interface()->isServiceRegistered(CompositorName); }

    /// dbus-send to the compositor's interface, as a system service would call it.
    TestSupport::ProcessResult send(const std::string &member, const std::vector<std::string> &arguments = {})
    {
        // --print-reply makes dbus-send wait for the answer and fail on an error reply, so exit
        // code 0 means that the call was answered. Arguments follow in its own form, such as
        // "boolean:false".
        std::vector<std::string> argv{"dbus-send",
                                      "--bus=" + bus.address(),
                                      "--dest=org.tuvomobile.compositor",
                                      "--print-reply",
                                      "/",
                                      "org.tuvomobile.compositor." + member};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return TestSupport::Process::run(argv);
    }

    // Declared first, because the two members below need its address, and destroyed last.
    TestSupport::PrivateBus bus{"latchscreen-program"};
    QDBusConnection test = connectTo(bus.address(), QStringLiteral("latchscreen-program-test"));
    TestSupport::StandIn users{"usermanager-standin", bus.address(), "org.kestraneos.usermanager"};

    // Qt keeps a named connection until it is closed by name. The next test uses the same name and
    // would otherwise get the old connection, to a bus that is gone.
    void TearDown() override { QDBusConnection::disconnectFromBus(test.name()); }
};

TEST_F(ProgramTest, StaysOutWhileTheHomeScreenRuns)
{
    // Taken before the program starts, as the program looks for this name at its start.
    ASSERT_TRUE(test.registerService(QStringLiteral("org.tuvomobile.glimmark")));
    const Scene scene(CompositorScene);
    const auto result = TestSupport::Process::run({LATCHSCREEN_PROGRAM}, programOptions(bus.address(), scene));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.err.find("Glimmark is running, latchscreen should not start"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("scene ready"), std::string::npos) << "no scene, no window";
    EXPECT_FALSE(compositorOwned());
}

TEST_F(ProgramTest, WithoutASystemBusEndsOnceTheSceneUsesTheCompositor)
{
    const Scene scene(CompositorScene);
    // No bus listens at this address. The failed query about the home screen is only logged; the
    // failed connection is what ends the program.
    const auto result = TestSupport::Process::run({LATCHSCREEN_PROGRAM},
                                                  programOptions("unix:path=" + bus.address() + "-absent", scene));
    EXPECT_NE(result.err.find("Failed to query glimmark availability:"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("System bus connect failed: "), std::string::npos) << result.err;
    // A process ended by a signal is reported as 128 plus its number, so this stands for an abort
    // and not for an ordinary exit.
    EXPECT_EQ(result.exitCode, 128 + SIGABRT);
}

TEST_F(ProgramTest, ASceneWithoutTheCompositorLeavesItsNameAlone)
{
    const Scene scene(PlainScene);
    Program program(bus.address(), scene);
    ASSERT_TRUE(program.waitForLog("scene ready")) << program.log();
    // The scene is complete by now, so a compositor made along with it would already own the name.
    EXPECT_FALSE(compositorOwned());
    EXPECT_EQ(program.process().stop(SIGTERM), 128 + SIGTERM);
}

TEST_F(ProgramTest, TakesTheNameAndQuitsWhenTheHomeScreenTakesItBack)
{
    TestSupport::StandIn mce("mce-standin", bus.address(), "com.halvik.mce");
    QDBusConnection previous = connectTo(bus.address(), QStringLiteral("latchscreen-previous-owner"));
    // AllowReplacement lets the program take the name over. DontQueueService keeps this owner from
    // waiting in line to get it back.
    ASSERT_EQ(previous.interface()
                  ->registerService(CompositorName, QDBusConnectionInterface::DontQueueService,
                                    QDBusConnectionInterface::AllowReplacement)
                  .value(),
              QDBusConnectionInterface::ServiceRegistered);

    const Scene scene(CompositorScene);
    Program program(bus.address(), scene);
    ASSERT_TRUE(program.waitForLog("scene ready")) << program.log();
    // Only the program asks for the name after the previous owner, so a different owner shows that
    // the takeover worked.
    EXPECT_NE(test.interface()->serviceOwner(CompositorName).value(), previous.baseService());
    EXPECT_EQ(members(mce.waitForRecords(1)), std::vector<std::string>{"req_display_cancel_blanking_pause"});

    // The test plays the home screen here. The replacement succeeds only if the current owner, the
    // program, has allowed it.
    const auto taken =
        test.interface()->registerService(CompositorName, QDBusConnectionInterface::ReplaceExistingService,
                                          QDBusConnectionInterface::DontAllowReplacement);
    EXPECT_EQ(taken.value(), QDBusConnectionInterface::ServiceRegistered) << "the unlock screen allows replacement";
    EXPECT_EQ(program.process().wait(std::chrono::seconds(10)), 0) << program.log();
    // Only the last call is compared, as the program may ask the user manager other things before
    // it quits.
    EXPECT_EQ(members(users.records()).back(), "updateSystemLocales");
    // Still the one call from the start: quitting sends no second one.
    EXPECT_EQ(members(mce.records()).size(), 1u);
    // The fixture closes only its own connection, so this one is closed here.
    QDBusConnection::disconnectFromBus(previous.name());
}

TEST_F(ProgramTest, ShowsAndHidesItsWindowForBusCallersInTurn)
{
    const Scene scene(CompositorScene);
    Program program(bus.address(), scene);
    ASSERT_TRUE(program.waitForLog("scene ready")) << program.log();
    ASSERT_TRUE(compositorOwned());
    // Counts over the whole log since the start, so the numbers expected below add up: the second
    // time the window is shown gives 2, not 1.
    const auto count = [&](const std::string &line) {
        const std::string log = program.log();
        std::size_t found = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++found;
        return found;
    };
    // The first change may come after "scene ready", so this waits instead of checking once.
    ASSERT_TRUE(spinUntil([&] { return count("visibility 5") == 1; })) << program.log();

    const auto hide = send("setUpdatesEnabled", {"boolean:false"});
    ASSERT_EQ(hide.exitCode, 0) << hide.err << program.log();
    // Checked without waiting, since the caller may rely on the window being hidden once it has
    // the reply.
    EXPECT_EQ(count("visibility 0"), 1u) << "the reply follows the change\n" << program.log();
    const auto show = send("setUpdatesEnabled", {"boolean:true"});
    ASSERT_EQ(show.exitCode, 0) << show.err;
    EXPECT_EQ(count("visibility 5"), 2u) << program.log();

    // Qt sends a call without waiting as one that expects no reply.
    QDBusMessage noReply = QDBusMessage::createMethodCall(CompositorName, QStringLiteral("/"), CompositorName,
                                                          QStringLiteral("setUpdatesEnabled"));
    noReply << false;
    // True only means that the message was sent. With no reply to wait for, the log has to show
    // that it was applied.
    ASSERT_TRUE(test.send(noReply));
    EXPECT_TRUE(spinUntil([&] { return count("visibility 0") == 2; })) << "a call without reply is applied too";

    const auto pid = send("privateTopmostWindowProcessId");
    // The number expected is the process id of this test, not that of the program it started.
    EXPECT_NE(pid.out.find("int32 " + std::to_string(::getpid())), std::string::npos) << pid.out << pid.err;
    EXPECT_EQ(program.process().stop(SIGTERM), 128 + SIGTERM);
}

} // namespace

namespace {

TEST_F(ProgramTest, ItsOwnSceneLoadsWithoutErrors)
{
    TestSupport::TempDir data;
    // The program looks for "latchscreen/qml/main.qml" in its data folder, so the link makes it
    // load the scene from the source tree.
    std::filesystem::create_symlink(LATCHSCREEN_SOURCE_DIR, data / "latchscreen");
    // The plain scene only serves to fill the options and ends with this statement, so its data
    // folder is replaced on the next line.
    TestSupport::ProcessOptions options = programOptions(bus.address(), Scene(PlainScene));
    options.env["XDG_DATA_DIRS"] = data.path().string();
    TestSupport::TempDir run;
    // Started directly, because Program takes its data folder from a Scene.
    TestSupport::Process program({LATCHSCREEN_PROGRAM}, options, (run / "out").string(), (run / "err").string());
    ASSERT_TRUE(spinUntil([&] { return compositorOwned(); })) << run.read("err");
    // The program answers on the bus once its event loop runs, after the scene is built; a QML
    // error names the file.
    EXPECT_EQ(send("privateTopmostWindowProcessId").exitCode, 0);
    // Read only after the answer above; earlier, an error might not have been logged yet.
    EXPECT_EQ(run.read("err").find("main.qml:"), std::string::npos) << run.read("err");
}

} // namespace
