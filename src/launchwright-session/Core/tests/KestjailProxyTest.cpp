#include "Core/KestjailProxy.h"
#include "CoreTestSupport.h"
#include "QtPrinters.h"
#include "RuntimeBuses.h"
#include "support/StandIn.h"

#include <optional>

using Core::KestjailProxy;
using TestSupport::StandIn;

namespace {

// Time limit in milliseconds handed to the proxy. It must stay well under the 5000 ms delay of the
// cases that are meant to time out.
constexpr int ShortTimeoutMs = 300;

class KestjailProxyTest : public RuntimeBusTest {
protected:
    std::unique_ptr<StandIn> start(const std::string &config)
    {
        return std::make_unique<StandIn>("kestjaild-standin", systemAddress(), "org.kestraneos.kestjaild1", config);
    }
};

// Keeps "no answer" (nullopt) apart from a refusal (false), so a callback that never ran cannot
// pass for a refusal.
std::optional<bool> askAllowed(const QString &desktopName)
{
    KestjailProxy proxy(nullptr, ShortTimeoutMs);
    std::optional<bool> allowed;
    proxy.getAllowed(desktopName, [&](bool answer) { allowed = answer; });
    spinUntil([&] { return allowed.has_value(); });
    return allowed;
}

} // namespace

TEST_F(KestjailProxyTest, OnlyANonZeroInt32AllowsTheLaunch)
{
    // 7 allows and 0 refuses. A boolean true is not an int32 and refuses too, as do an error and a
    // reply that comes after the time limit.
    const struct {
        const char *config;
        bool allowed;
    } cases[] = {
        {"{}", true},
        {R"({"methods": {"GetAllowed": {"reply": 7}}})", true},
        {R"({"methods": {"GetAllowed": {"reply": 0}}})", false},
        {R"({"methods": {"GetAllowed": {"reply": true}}})", false},
        {R"({"methods": {"GetAllowed": {"error": {"name": "org.freedesktop.DBus.Error.AccessDenied"}}}})", false},
        {R"({"methods": {"GetAllowed": {"delayMs": 5000, "reply": 1}}})", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.config);
        auto standIn = start(c.config);
        EXPECT_EQ(askAllowed(QStringLiteral("org.example.app")), c.allowed);
        const auto records = standIn->waitForRecords(1);
        EXPECT_EQ(records.at(0).at("member"), "GetAllowed");
        EXPECT_EQ(records.at(0).at("args"), boost::json::array{"org.example.app"});
    }
}

TEST_F(KestjailProxyTest, AbsentDaemonRefuses)
{
    EXPECT_EQ(askAllowed(QStringLiteral("org.example.app")), false);
}

TEST_F(KestjailProxyTest, PromptGivesTheGrantedNamesOrTheErrorsMessage)
{
    const struct {
        const char *config;
        std::optional<QStringList> granted;
        QString message;
    } cases[] = {
        {R"({"methods": {"PromptLaunchPermissions": {"reply": ["Camera", "Location"]}}})",
         QStringList{"Camera", "Location"},
         {}},
        {"{}", QStringList{}, {}},
        {R"({"methods": {"PromptLaunchPermissions": {"error": {"name": "org.kestraneos.Error.Declined",
                                                              "message": "declined"}}}})",
         std::nullopt, "declined"},
        {R"({"methods": {"PromptLaunchPermissions": {"delayMs": 5000, "reply": ["Camera"]}}})", std::nullopt, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.config);
        auto standIn = start(c.config);
        KestjailProxy proxy(nullptr, ShortTimeoutMs);
        std::optional<QStringList> granted;
        std::optional<QString> failure;
        proxy.promptLaunchPermissions(
            QStringLiteral("org.example.app"), [&](const QStringList &names) { granted = names; },
            [&](const QString &message) { failure = message; });
        ASSERT_TRUE(spinUntil([&] { return granted || failure; }));
        EXPECT_EQ(granted, c.granted);
        // Just one of the two callbacks may have run: a case with granted names must see no
        // failure, one without must see a failure.
        EXPECT_EQ(failure.has_value(), !c.granted.has_value());
        // The timed-out case has an empty message, so only the fact of its failure is checked.
        if (!c.message.isEmpty()) {
            EXPECT_EQ(failure, c.message);
        }
    }
}
