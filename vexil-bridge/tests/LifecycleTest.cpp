/*
 * Sends application lifecycle commands over one peer, answers them from a second peer paired under
 * the same application name, and checks both ends of the exchange. The reply to a command thus
 * depends on whether the driver peer answers, disconnects or has already been told to close. A
 * further test bypasses the peers and starts real shell processes through the desktop platform,
 * which report back through a marker file.
 */
#include "BridgeWorld.h"
#include "LinuxBridgePlatform.h"
#include "MemoryClient.h"

#include <support/TempDir.h>
#include <support/qt/SpinUntil.h>
#include <unistd.h>

namespace {

using namespace Replies;

const QByteArray Active = R"({"status":0,"value":"active"})";

class Lifecycle : public BridgeWorld {
protected:
    // The default member initializers run before this body, so both peers are connected by the
    // time they are paired.
    Lifecycle() { pair(*tool, *driver, app, app); }

    // launchApp takes any process whose command line matches the name and holds "-prestart" for a
    // prestarted instance, and asks its driver whether it is ready: a name of this test's own, so
    // that the instances that other tests prestart are never taken for this application's.
    const QByteArray app = "lifecycle-" + QByteArray::number(::getpid());
    std::unique_ptr<Peer> tool = connect();
    std::unique_ptr<Peer> driver = connect();
};

TEST_F(Lifecycle, ActivatesAnApplicationWhoseDriverIsConnectedWithoutStartingIt)
{
    // The driver gives the same answer to whatever arrives, so the check of its received data is
    // what shows that both commands become one `activateApp` action, carrying the application's
    // name and not the tool's "x".
    driver->onArrival([this](const QByteArray &) { driver->send(Active); });
    for (const QByteArray &request : {command("launchApp"), command("activateApp", R"(["x"])")}) {
        SCOPED_TRACE(request.toStdString());
        tool->send(request);
        EXPECT_EQ(tool->receive(Active), Active);
        EXPECT_EQ(driver->takeAll(), R"({"action":"activateApp","cmd":"action","params":[")" + app + R"("]})");
    }
}

TEST_F(Lifecycle, ClosingAnswersOnceTheDriversConnectionIsGone)
{
    // The driver hangs up without replying, so the first answer can come only from the loss of the
    // connection; the second `closeApp` then finds no driver.
    driver->onArrival([this](const QByteArray &) { driver->close(); });
    tool->send(command("closeApp"));
    EXPECT_EQ(tool->receive(Empty), Empty);
    tool->send(command("closeApp"));
    EXPECT_EQ(tool->receive(Default), Default);
}

TEST_F(Lifecycle, TerminatingLeavesTheApplicationInactiveButKnown)
{
    const QByteArray closed = R"({"status":0,"value":true})";
    driver->onArrival([&](const QByteArray &) { driver->send(closed); });
    tool->send(command("terminateApp", R"(["x"])"));
    EXPECT_EQ(tool->receive(closed), closed);
    EXPECT_EQ(driver->takeAll(), R"({"action":"closeApp","cmd":"action","params":[")" + app + R"("]})");

    // The driver is still connected here, yet these requests must be answered without it, as the
    // final empty `takeAll` checks. A terminated application also differs from an unknown one: its
    // state query gets `Default`, not `NOT_RUNNING`.
    const struct {
        QByteArray request;
        QByteArray reply;
    } table[] = {
        {command("closeApp"), Default},
        {command("terminateApp", R"(["x"])"), R"({"status":1,"value":false})"},
        {command("queryAppState", "[\"" + app + "\"]"), Default},
        {command("queryAppState", R"(["never-seen"])"), R"({"status":0,"value":"NOT_RUNNING"})"},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.request.toStdString());
        tool->send(row.request);
        EXPECT_EQ(tool->receive(row.reply), row.reply);
    }
    EXPECT_EQ(driver->takeAll(), "");
}

TEST(DesktopLaunch, StartsProgramsWithTheDriverHookPreloaded)
{
    const TestSupport::TempDir dir("vexil-launch");
    const auto marker = dir / "marker";
    const std::string script = dir.write("application", "#!/bin/sh\necho \"$LD_PRELOAD\" > " + marker.string() + "\n",
                                         std::filesystem::perms(0755))
                                   .string();
    LinuxBridgePlatform desktop;
    MemoryClient launcher;
    EXPECT_TRUE(desktop.lauchAppStandalone(&launcher, QString::fromStdString(script), {}));
    // The shell creates the marker before `echo` fills it, so existence alone could let an empty
    // file through.
    EXPECT_TRUE(spinUntil([&] { return std::filesystem::exists(marker) && dir.read("marker") != ""; }));
    EXPECT_EQ(dir.read("marker"), "libvexil-driver-hook.so\n");

    // After `sh -c` and its command string, the next arguments become `$0` and `$1`, so the number
    // 1 and the boolean true must arrive as the text "1 true".
    desktop.startActivityCommand(
        &launcher, QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QString::fromStdString("echo \"$0 $1\" > " + marker.string()), 1, true});
    // `written` accumulates over both launches, so this permits a single `Empty` reply in total.
    EXPECT_EQ(launcher.written, Empty);
    EXPECT_TRUE(spinUntil([&] { return dir.read("marker") == "1 true\n"; })) << dir.read("marker");
}

TEST_F(Lifecycle, LaunchingOutOfJailNeedsAKnownProgram)
{
    auto stranger = connect();
    stranger->send(command("execute", R"(["system:launchAppOutOfJail",[]])"));
    EXPECT_EQ(stranger->receive(R"({"status":1,"value":"Application binary not found!"})"),
              R"({"status":1,"value":"Application binary not found!"})");
}

} // namespace
