/*
 * Starts the developer-mode program with a given configuration and checks its answers through a
 * real D-Bus client. Each case gets its own program, connection and client.
 */
#include "developermode/DeveloperModeService.h"
#include "support/PrivateBusTest.h"
#include "support/StandIn.h"

#include <gtest/gtest.h>
#include <ru.zyl.developermode_proxy.h>

using namespace TestSupport;
using Platform::DeveloperModeService;

namespace {

class DeveloperModeClient final : public sdbus::ProxyInterfaces<ru::zyl::developermode_proxy> {
public:
    DeveloperModeClient(sdbus::IConnection &connection, std::string destination, std::string objectPath)
        : ProxyInterfaces(connection, std::move(destination), std::move(objectPath))
    {
        registerProxy();
    }
    ~DeveloperModeClient() { unregisterProxy(); }

private:
    // The generated proxy class requires this handler; the test does not look at the signal.
    void onTerminalEnabledChanged(const bool &) override {}
};

using DeveloperModeStandIn = PrivateBusTest;

} // namespace

TEST_F(DeveloperModeStandIn, AnswersTheConfiguredModeOffByDefault)
{
    const struct {
        std::string config;
        bool enabled;
        bool terminalEnabled;
    } cases[] = {
        {"{}", false, false},
        {R"({"methods": {"IsEnabled": {"reply": true}, "IsTerminalEnabled": {"reply": true}}})", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.config);
        StandIn standIn("developermode-standin", systemBus().address(), DeveloperModeService::BusName, c.config);
        auto connection = sdbus::createSystemBusConnection();
        // Declared after the connection it refers to, so it is destroyed before it.
        DeveloperModeClient client(*connection, DeveloperModeService::BusName, DeveloperModeService::ObjectPath);
        EXPECT_EQ(client.IsEnabled(), c.enabled);
        EXPECT_EQ(client.IsTerminalEnabled(), c.terminalEnabled);
        // Two calls were made, so two records are awaited; the first must be that of the first
        // call.
        EXPECT_EQ(standIn.waitForRecords(2).at(0).at("member"), "IsEnabled");
    }
}
