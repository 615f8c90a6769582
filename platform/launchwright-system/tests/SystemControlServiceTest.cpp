#include "launchwright-system/SystemControlService.h"
#include "support/GeneratedProxy.h"
#include "support/PrivateBusTest.h"
#include "support/StandIn.h"

#include <future>
#include <gtest/gtest.h>
#include <ru.zyl.Launchwright.SystemControl1_proxy.h>

using namespace TestSupport;
using Platform::SystemControlService;
namespace json = boost::json;

namespace {

using SystemControlClient = GeneratedProxy<ru::zyl::Launchwright::SystemControl1_proxy>;

// Starts the program with a test's own JSON configuration; the returned object must stay alive for
// as long as the test makes calls.
class SystemControlStandIn : public PrivateBusTest {
protected:
    std::unique_ptr<StandIn> start(const std::string &config)
    {
        return std::make_unique<StandIn>("launchwright-system-standin", systemBus().address(),
                                         SystemControlService::BusName, config);
    }
};

// Gives the D-Bus error name of a failed call, or an empty string when the call succeeds.
// Exceptions of other types pass through and fail the test.
std::string errorNameOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const sdbus::Error &e) {
        return e.getName();
    }
    return {};
}

} // namespace

TEST_F(SystemControlStandIn, DelayedWaitDoesNotHoldBackOtherCalls)
{
    auto standIn = start(R"({"methods": {"WaitForNotRunning": {"delayMs": 1500}}})");

    // The proxy call blocks until it is answered, so it needs its own thread, and its own
    // connection keeps it apart from the client below.
    auto waiting = std::async(std::launch::async, [] {
        auto connection = sdbus::createSystemBusConnection();
        SystemControlClient(*connection, SystemControlService::BusName, SystemControlService::ObjectPath)
            .WaitForNotRunning("org.example.app");
    });
    // Waits until the delayed call has been recorded. Without this, PreventLaunch could arrive
    // first and the expected order would not hold.
    standIn->waitForRecords(1);

    auto connection = sdbus::createSystemBusConnection();
    SystemControlClient client(*connection, SystemControlService::BusName, SystemControlService::ObjectPath);
    client.PreventLaunch("org.example.app");
    client.Terminate("org.example.other");
    // A wait of zero seconds only polls: a timeout status means that both calls above returned
    // while the first was still pending, within its 1500 ms.
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the wait was answered before its delay";
    // Joins the delayed call and rethrows any error it met, so AllowLaunch is sent after the wait
    // has ended.
    waiting.get();
    client.AllowLaunch("org.example.app");

    std::vector<std::pair<std::string, json::array>> calls;
    for (const auto &record : standIn->waitForRecords(4))
        calls.emplace_back(std::string(record.at("member").as_string()), record.at("args").as_array());
    const std::vector<std::pair<std::string, json::array>> expected{
        {"WaitForNotRunning", {"org.example.app"}},
        {"PreventLaunch", {"org.example.app"}},
        {"Terminate", {"org.example.other"}},
        {"AllowLaunch", {"org.example.app"}},
    };
    EXPECT_EQ(calls, expected);
}

// The script has two entries for three calls: the first gives the error, the second succeeds, and
// the third shows that the last entry stays in force.
TEST_F(SystemControlStandIn, WaitCanRunOutOfTimeOnceAndThenSucceed)
{
    // What a wait for an application that outlives the caller's time-out looks like to the caller.
    auto standIn =
        start(R"({"methods": {"WaitForNotRunning": [{"error": {"name": "org.freedesktop.DBus.Error.NoReply"}},
                                                              {}]}})");
    auto connection = sdbus::createSystemBusConnection();
    SystemControlClient client(*connection, SystemControlService::BusName, SystemControlService::ObjectPath);
    const auto wait = [&] { client.WaitForNotRunning("org.example.app"); };

    EXPECT_EQ(errorNameOf(wait), "org.freedesktop.DBus.Error.NoReply");
    EXPECT_EQ(errorNameOf(wait), "");
    EXPECT_EQ(errorNameOf(wait), "");
}
