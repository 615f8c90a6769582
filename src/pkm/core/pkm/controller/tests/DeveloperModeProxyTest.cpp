#include "controller/DeveloperModeProxy.h"

#include "foundation/tests/ExpectError.h"
#include "support/PrivateBusTest.h"
#include "support/StandIn.h"

#include <gtest/gtest.h>
#include <optional>

using namespace Core::PKM;
using namespace TestSupport;

using DeveloperModeProxyTest = PrivateBusTest;

TEST_F(DeveloperModeProxyTest, AnswersWhatTheServiceSaysAndFalseWithTwoErrorLinesWhenItCannot)
{
    struct Case {
        std::optional<std::string> serviceConfig; // no service when empty
        bool enabled;
        std::string cause; // start of the first log line, when one is expected: the error's message alone
    };
    const std::vector<Case> cases{
        {R"({})", false, ""},
        {R"({"methods": {"IsEnabled": {"reply": true}}})", true, ""},
        {R"({"methods": {"IsEnabled": {"error": {"name": "ru.zyl.developermode.Error.Failed", "message": "Mode locked"}}}})",
         false, "[E] Mode locked\n"},
        {std::nullopt, false, "[E] The name"},
    };
    for (const auto &c : cases) {
        std::unique_ptr<StandIn> service;
        if (c.serviceConfig)
            service = std::make_unique<StandIn>("developermode-standin", systemBus().address(), "ru.zyl.developermode",
                                                *c.serviceConfig);
        DeveloperModeProxy proxy;

        // Starts from the opposite of the expected answer, so a call that left the variable
        // unassigned would fail the comparison below.
        bool enabled = !c.enabled;
        const std::string log = capturedOutput([&] { enabled = proxy.isEnabled(); });

        EXPECT_EQ(enabled, c.enabled) << c.serviceConfig.value_or("no service");
        if (c.cause.empty()) {
            EXPECT_EQ(log, "");
            continue;
        }
        // The cause has to open the log and the general message has to follow it; with exactly two
        // newlines there is no room for a third line.
        EXPECT_EQ(log.rfind(c.cause, 0), 0u) << log;
        EXPECT_NE(log.find("\n[E] Couldn't check if developer mode is enabled\n"), std::string::npos) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    }
}
