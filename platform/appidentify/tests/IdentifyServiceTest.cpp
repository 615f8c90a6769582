#include "appidentify/IdentifyService.h"
#include "support/GeneratedProxy.h"
#include "support/PrivateBusTest.h"
#include "support/StandIn.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <ru.zyl.am.Identify_proxy.h>
#include <unistd.h>

using namespace TestSupport;
using Platform::IdentifyService;

namespace {

using IdentifyClient = GeneratedProxy<ru::zyl::am::Identify_proxy>;

std::string ownExecutable()
{
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

class IdentifyStandIn : public PrivateBusTest {
protected:
    std::unique_ptr<StandIn> start(const std::string &config = "{}")
    {
        return std::make_unique<StandIn>("appidentify-standin", systemBus().address(), IdentifyService::BusName,
                                         config);
    }
};

} // namespace

TEST_F(IdentifyStandIn, NamesTheExecutableOfTheProcessThatOwnsTheBusName)
{
    auto standIn = start();
    auto own = sdbus::createSystemBusConnection();
    auto second = sdbus::createSystemBusConnection();
    IdentifyClient client(*own, IdentifyService::BusName, IdentifyService::ObjectPath);

    const auto [ownPath, ownDetail] = client.IdentifyByBusName(own->getUniqueName());
    EXPECT_EQ(ownPath, ownExecutable());
    EXPECT_FALSE(ownDetail.empty());
    EXPECT_EQ(client.IdentifyByBusName(second->getUniqueName()), std::tuple(ownPath, ownDetail))
        << "two connections of one program must get the same identity";

    // Another program on the bus: the stand-in identifies itself.
    const auto [standInPath, standInDetail] = client.IdentifyByBusName(IdentifyService::BusName);
    EXPECT_EQ(std::filesystem::path(standInPath), StandIn::programPath("appidentify-standin"));

    const auto records = standIn->waitForRecords(3);
    EXPECT_EQ(records[0].at("args"), boost::json::array{own->getUniqueName()});
    EXPECT_EQ(records[0].at("sender"), boost::json::value(own->getUniqueName()));
}

TEST_F(IdentifyStandIn, ConfiguredIdentityReplacesTheFieldsItGivesForItsCallerOnly)
{
    auto caller = sdbus::createSystemBusConnection();
    auto other = sdbus::createSystemBusConnection();
    const std::string busName = caller->getUniqueName();
    const struct {
        std::string selector;
        std::optional<std::string> path;   // nullopt: the real executable
        std::optional<std::string> detail; // nullopt: the real detail, as another connection of this program gets it
    } cases[] = {
        {R"("busName": ")" + busName + R"(", "executablePath": "/usr/bin/ruviviri-daemon")", "/usr/bin/ruviviri-daemon",
         std::nullopt},
        {R"("pid": )" + std::to_string(::getpid()) + R"(, "identityDetail": "store")", std::nullopt, "store"},
        {R"("runningExecutable": ")" + ownExecutable() +
             R"(", "executablePath": "/usr/bin/ruviviri-daemon", "identityDetail": "store")",
         "/usr/bin/ruviviri-daemon", "store"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.selector);
        auto standIn = start(R"({"identities": [{)" + c.selector + "}]}");
        IdentifyClient client(*caller, IdentifyService::BusName, IdentifyService::ObjectPath);
        const auto [path, detail] = client.IdentifyByBusName(busName);
        EXPECT_EQ(path, c.path.value_or(ownExecutable()));
        EXPECT_EQ(detail, c.detail ? *c.detail : std::get<1>(client.IdentifyByBusName(other->getUniqueName())));

        const auto [standInPath, ignored] = client.IdentifyByBusName(IdentifyService::BusName);
        EXPECT_EQ(std::filesystem::path(standInPath), StandIn::programPath("appidentify-standin"));
    }
}

TEST_F(IdentifyStandIn, NameWithoutOwnerGetsTheBusError)
{
    auto standIn = start();
    auto connection = sdbus::createSystemBusConnection();
    IdentifyClient client(*connection, IdentifyService::BusName, IdentifyService::ObjectPath);
    try {
        client.IdentifyByBusName(":1.9999");
        FAIL() << "a name without owner was identified";
    } catch (const sdbus::Error &e) {
        EXPECT_EQ(e.getName(), "org.freedesktop.DBus.Error.NameHasNoOwner");
    }
}

TEST(IdentityOverride, EachEntryNamesExactlyOneCallerAndOnlyKnownKeys)
{
    const struct {
        std::string identities;
        std::string message;
    } cases[] = {
        {R"({})", "'identities' must be a list"},
        {R"([{"executablePath": "/x"}])", "identities[0]: name exactly one of"},
        {R"([{"pid": 1}, {"pid": 2, "busName": ":1.1"}])", "identities[1]: name exactly one of"},
        {R"([{"pid": "1"}])", "identities[0]: 'pid' must be a process id"},
        {R"([{"pid": 1, "path": "/x"}])", "identities[0]: unknown key 'path'"},
        {R"([{"busName": 1}])", "identities[0]: 'busName' must be a string"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.identities);
        const auto settings =
            Platform::StandIn::Settings::fromText(R"({"identities": )" + c.identities + "}", {"identities"});
        try {
            Platform::IdentityOverride::fromSettings(settings);
            ADD_FAILURE() << "accepted";
        } catch (const Platform::StandIn::SettingsError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}
