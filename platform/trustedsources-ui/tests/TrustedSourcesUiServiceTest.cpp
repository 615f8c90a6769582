#include "trustedsources-ui/TrustedSourcesUiService.h"
#include "support/GeneratedProxy.h"
#include "support/PrivateBusTest.h"
#include "support/StandIn.h"

#include <gtest/gtest.h>
#include <ru.zyl.PKM.TrustedSourcesUI_proxy.h>

using namespace TestSupport;
using Platform::TrustedSourcesUiService;
namespace json = boost::json;

namespace {

using PromptClient = GeneratedProxy<ru::zyl::PKM::TrustedSourcesUI_proxy>;

using TrustedSourcesUiStandIn = PrivateBusTest;

const std::map<std::string, sdbus::Variant> addSource{{"SourceSubject", sdbus::Variant(std::string("CN=Example"))},
                                                      {"SourceKeyID", sdbus::Variant(std::string("ab:cd"))}};

} // namespace

TEST_F(TrustedSourcesUiStandIn, AnswersAfterTheConfiguredDelayRefusingByDefault)
{
    // The first case has no configuration and expects a refusal. The last one configures the
    // refusal, so that its delay shows that the setting was read.
    const struct {
        std::string config;
        bool confirmed;
        std::chrono::milliseconds delay;
    } cases[] = {
        {"{}", false, std::chrono::milliseconds(0)},
        {R"({"methods": {"RequestConfirmation": {"reply": true, "delayMs": 300}}})", true,
         std::chrono::milliseconds(300)},
        {R"({"methods": {"RequestConfirmation": {"reply": false, "delayMs": 100}}})", false,
         std::chrono::milliseconds(100)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.config);
        // Started anew for each case, so the configuration applies from the first call and the
        // record list holds only this case's call.
        StandIn standIn("trustedsources-ui-standin", sessionBus().address(), TrustedSourcesUiService::BusName,
                        c.config);
        auto connection = sdbus::createSessionBusConnection();
        PromptClient client(*connection, TrustedSourcesUiService::BusName, TrustedSourcesUiService::ObjectPath);

        // Taken from the steady clock, so a change of the system time can't spoil the measurement.
        // Only a lower bound is checked, since a busy machine may add any amount.
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(client.RequestConfirmation("AddSource", addSource), c.confirmed);
        EXPECT_GE(std::chrono::steady_clock::now() - asked, c.delay);

        const auto records = standIn.waitForRecords(1);
        EXPECT_EQ(records.at(0).at("args"),
                  (json::array{"AddSource", json::object{{"SourceSubject", "CN=Example"}, {"SourceKeyID", "ab:cd"}}}));
    }
}

// Integers and string lists are recorded as plain JSON values, while a map of strings, which has
// no such form here, is recorded by its D-Bus signature.
TEST_F(TrustedSourcesUiStandIn, RecordsDetailsOfAnotherTypeByTheirSignature)
{
    StandIn standIn("trustedsources-ui-standin", sessionBus().address(), TrustedSourcesUiService::BusName);
    auto connection = sdbus::createSessionBusConnection();
    PromptClient client(*connection, TrustedSourcesUiService::BusName, TrustedSourcesUiService::ObjectPath);

    // An empty map of details must still appear in the record, as an empty object.
    client.RequestConfirmation("PackagesWithoutSourceNotAllowed", {});
    client.RequestConfirmation("AddSource", {{"SourceKeyID", sdbus::Variant(std::int32_t(7))},
                                             {"Packages", sdbus::Variant(std::vector<std::string>{"a", "b"})},
                                             {"Nested", sdbus::Variant(std::map<std::string, std::string>{})}});

    // Records come in call order, so index 0 is the call without details and index 1 the one with
    // three.
    const auto records = standIn.waitForRecords(2);
    EXPECT_EQ(records[0].at("args"), (json::array{"PackagesWithoutSourceNotAllowed", json::object{}}));
    EXPECT_EQ(records[1].at("args"),
              (json::array{"AddSource", json::object{{"SourceKeyID", 7},
                                                     {"Packages", json::array{"a", "b"}},
                                                     {"Nested", json::object{{"signature", "a{ss}"}}}}}));
}
