#include "BridgeWorld.h"

#include <QFileInfo>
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
    QByteArray initialize() const { return command("initialize", R"([")" VEXIL_HOOKED_APP R"("])"); }

    TestSupport::ScopedEnv libraries{"LD_LIBRARY_PATH", VEXIL_DRIVER_HOOK_DIR};
    TestSupport::ScopedEnv socket{"VEXIL_DRIVER_SOCKET", driverSocket().toStdString()};
};

TEST_F(HookedLaunch, StartsTheApplicationWhoseHookAnnouncesItAndAnswers)
{
    auto tool = connect();
    tool->send(initialize());
    tool->send(command("queryAppState", R"(["vexil-hooked-app"])"));
    EXPECT_EQ(tool->receive(NotRunning), NotRunning);

    tool->send(command("launchApp"));
    tool->reply(); // forwarded at once: the hook may not have announced yet
    ASSERT_TRUE(spinUntil([&] {
        tool->send(command("queryAppState", R"(["vexil-hooked-app"])"));
        return tool->reply().value("value") != "NOT_RUNNING";
    }));
    tool->send(command("activateApp", R"(["x"])"));
    EXPECT_EQ(tool->receive(HookActive), HookActive);

    // The hook answers closeApp and ends the application, whose connection goes with it.
    tool->send(command("closeApp"));
    EXPECT_EQ(tool->receive(Empty), Empty);
    tool->send(command("queryAppState", R"(["vexil-hooked-app"])"));
    EXPECT_EQ(tool->receive(NotRunning), NotRunning);
}

} // namespace
