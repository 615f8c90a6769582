/*
 * Checks, over a private bus, that the launcher model records notices in call order with their
 * arguments, and that a scripted error reaches the caller while the call is still recorded. A
 * generated client makes three calls, and the records are then compared with them.
 */
#include "glimmark/LauncherModelService.h"
#include "support/GeneratedProxy.h"
#include "support/PrivateBusTest.h"
#include "support/StandIn.h"

#include <gtest/gtest.h>
#include <org.tuvomobile.glimmark.LauncherModel_proxy.h>

using namespace TestSupport;
using Platform::LauncherModelService;
namespace json = boost::json;

namespace {

using LauncherModelClient = GeneratedProxy<org::tuvomobile::glimmark::LauncherModel_proxy>;

using LauncherModelStandIn = PrivateBusTest;

} // namespace

TEST_F(LauncherModelStandIn, RecordsUpdateNoticesInOrderWithTheirArguments)
{
    // The script lists one behaviour per call to updatingFinished: the empty first entry lets the
    // call succeed, the second makes it fail. updatingStarted has no script and succeeds too.
    StandIn standIn("glimmark-standin", sessionBus().address(), LauncherModelService::BusName,
                    R"({"methods": {"updatingFinished": [{}, {"error": {"name": "org.tuvomobile.Error.Gone"}}]}})");
    auto connection = sdbus::createSessionBusConnection();
    LauncherModelClient client(*connection, LauncherModelService::BusName, LauncherModelService::ObjectPath);

    client.updatingStarted("org.example.app", "org.example.app", "image://theme/icon-store-app-default", "");
    client.updatingFinished("org.example.app");
    EXPECT_THROW(client.updatingFinished("org.example.other"), sdbus::Error);

    // Three, since the refused call counts as well: one start and two finishes.
    const auto records = standIn.waitForRecords(3);
    // Asserted, since the indexing below needs all three entries.
    ASSERT_EQ(records.size(), 3u);
    const std::string interface = "org.tuvomobile.glimmark.LauncherModel";
    EXPECT_EQ(records[0], (json::object{{"interface", interface},
                                        {"member", "updatingStarted"},
                                        {"sender", connection->getUniqueName()},
                                        {"args", json::array{"org.example.app", "org.example.app",
                                                             "image://theme/icon-store-app-default", ""}}}));
    EXPECT_EQ(records[1].at("member"), "updatingFinished");
    EXPECT_EQ(records[1].at("args"), json::array{"org.example.app"});
    EXPECT_EQ(records[2].at("args"), json::array{"org.example.other"});
}
