#include "pkm-notifier/NotifierService.h"
#include "support/GeneratedProxy.h"
#include "support/PrivateBusTest.h"
#include "support/StandIn.h"

#include <gtest/gtest.h>
#include <ru.zyl.PKM.Notifier_proxy.h>

using namespace TestSupport;
using Platform::NotifierService;
namespace json = boost::json;

namespace {

using NotifierClient = GeneratedProxy<ru::zyl::PKM::Notifier_proxy>;

using NotifierStandIn = PrivateBusTest;

} // namespace

TEST_F(NotifierStandIn, RecordsEveryKindOfNoticeWithItsArguments)
{
    StandIn standIn("pkm-notifier-standin", sessionBus().address(), NotifierService::BusName);
    auto connection = sdbus::createSessionBusConnection();
    NotifierClient client(*connection, NotifierService::BusName, NotifierService::ObjectPath);

    client.NotifyInstallSuccess("a");
    client.NotifyUpgradeSuccess("b");
    client.NotifyPrepareUpgradeSuccess("c");
    client.NotifyInstallFailure("/tmp/d.rpm", "BadPackageArchitecture");
    client.NotifyUpgradeFailure("e", "Internal");
    client.NotifyPrepareUpgradeFailure("f", "DowngradeAttempt");

    std::vector<std::pair<std::string, json::array>> calls;
    // Waits for six records, one per call above, and keeps just the member and its arguments. The
    // comparison is of vectors, so the order of the calls counts too.
    for (const auto &record : standIn.waitForRecords(6))
        calls.emplace_back(std::string(record.at("member").as_string()), record.at("args").as_array());
    const std::vector<std::pair<std::string, json::array>> expected{
        {"NotifyInstallSuccess", {"a"}},
        {"NotifyUpgradeSuccess", {"b"}},
        {"NotifyPrepareUpgradeSuccess", {"c"}},
        {"NotifyInstallFailure", {"/tmp/d.rpm", "BadPackageArchitecture"}},
        {"NotifyUpgradeFailure", {"e", "Internal"}},
        {"NotifyPrepareUpgradeFailure", {"f", "DowngradeAttempt"}},
    };
    EXPECT_EQ(calls, expected);
}
