#include "controller/GlimmarkProxy.h"
#include "controller/KeptBusConnections.h"

#include "foundation/SessionBus.h"
#include "foundation/tests/ExpectError.h"

#include "support/PrivateBusTest.h"
#include "support/ScopedEnv.h"
#include "support/StandIn.h"

#include <gtest/gtest.h>

using namespace TestSupport;
namespace json = boost::json;

namespace {

constexpr const char *LauncherModel = "org.tuvomobile.glimmark";

// As the daemon makes it: on the kept connection to the current user's session bus, here the one
// the environment names.
class GlimmarkProxyTest : public PrivateBusTest {
protected:
    Core::PKM::GlimmarkProxy currentUsersLauncherModel() { return Core::PKM::GlimmarkProxy(sessionBuses.connector()); }

    Core::PKM::KeptBusConnections sessionBuses{[] { return Common::currentUserSessionBusAddress([] { return 0u; }); },
                                               &Common::connectToUserSessionBus};
};

} // namespace

TEST_F(GlimmarkProxyTest, UpdateNoticesReachTheLauncherModelOnTheCurrentUsersSessionBus)
{
    StandIn launcher("glimmark-standin", sessionBus().address(), LauncherModel);
    auto proxy = currentUsersLauncherModel();

    const std::string log = capturedOutput([&] {
        proxy.updatingStarted("org.example.app");
        proxy.updatingFinished("org.example.app");
    });

    EXPECT_EQ(log, "");
    const auto records = launcher.waitForRecords(2);
    EXPECT_EQ(records[0].at("interface"), "org.tuvomobile.glimmark.LauncherModel");
    EXPECT_EQ(records[0].at("member"), "updatingStarted");
    // The caller passes only the package id, which fills the first two arguments; the icon address
    // and the empty last argument are added by the proxy.
    EXPECT_EQ(records[0].at("args"),
              (json::array{"org.example.app", "org.example.app", "image://theme/icon-store-app-default", ""}));
    EXPECT_EQ(records[1].at("member"), "updatingFinished");
    EXPECT_EQ(records[1].at("args"), json::array{"org.example.app"});
}

TEST_F(GlimmarkProxyTest, AnAbsentOrFailingHomeScreenIsOnlyLogged)
{
    // The service is present here but answers updatingStarted with an error, so the log must carry
    // that error's name in brackets besides the general line.
    StandIn failing("glimmark-standin", sessionBus().address(), LauncherModel,
                    R"({"methods": {"updatingStarted": {"error": {"name": "org.example.Error.Busy"}}}})");
    auto proxy = currentUsersLauncherModel();
    const std::string refused = capturedOutput([&] { proxy.updatingStarted("org.example.app"); });
    EXPECT_NE(refused.find("[E] [org.example.Error.Busy]"), std::string::npos) << refused;
    EXPECT_NE(refused.find("[E] Couldn't start the upgrade animation for org.example.app package\n"), std::string::npos)
        << refused;

    // After this the bus still runs and only the launcher's name is gone, which separates a
    // missing service from the missing bus tried further down.
    failing.stop();
    const std::string absent = capturedOutput([&] { proxy.updatingFinished("org.example.app"); });
    EXPECT_NE(absent.find("[E] Couldn't finish the upgrade animation for org.example.app package\n"), std::string::npos)
        << absent;

    // No session bus at all: the connection itself fails.
    ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/socket");
    const std::string unreachable = capturedOutput([&] { proxy.updatingFinished("org.example.app"); });
    EXPECT_NE(unreachable.find("[E] Couldn't finish the upgrade animation for org.example.app package\n"),
              std::string::npos)
        << unreachable;
}
