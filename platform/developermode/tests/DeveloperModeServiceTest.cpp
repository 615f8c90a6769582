#include "developermode/DeveloperModeService.h"
#include "support/GeneratedProxy.h"
#include "support/PrivateBusTest.h"
#include "support/StandIn.h"

#include <gtest/gtest.h>
#include <ru.zyl.developermode_proxy.h>

using namespace TestSupport;
using Platform::DeveloperModeService;

namespace {

using DeveloperModeClient = GeneratedProxy<ru::zyl::developermode_proxy>;

using DeveloperModeStandIn = PrivateBusTest;

} // namespace

TEST_F(DeveloperModeStandIn, AnswersTheConfiguredModeOffByDefault)
{
    const struct {
        std::string config;
        bool enabled;
    } cases[] = {
        {"{}", false},
        {R"({"methods": {"IsEnabled": {"reply": true}}})", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.config);
        StandIn standIn("developermode-standin", systemBus().address(), DeveloperModeService::BusName, c.config);
        auto connection = sdbus::createSystemBusConnection();
        DeveloperModeClient client(*connection, DeveloperModeService::BusName, DeveloperModeService::ObjectPath);
        EXPECT_EQ(client.IsEnabled(), c.enabled);
        EXPECT_EQ(standIn.waitForRecords(1).at(0).at("member"), "IsEnabled");
    }
}
