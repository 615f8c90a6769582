#include "hook-recorder/HookRecorderService.h"
#include "support/GeneratedProxy.h"
#include "support/PrivateBusTest.h"
#include "support/StandIn.h"

#include <gtest/gtest.h>
#include <ru.zyl.PKM.Hooks_proxy.h>

using namespace TestSupport;
using Platform::HookRecorderService;
namespace json = boost::json;

namespace {

using HooksClient = GeneratedProxy<ru::zyl::PKM::Hooks_proxy>;

// The values are wrapped in variants, as the hook's a{sv} argument needs; the first test expects
// them back as plain JSON strings.
std::map<std::string, sdbus::Variant> packageRecord(const std::string &version)
{
    return {{"general.id", sdbus::Variant(std::string("org.example.app"))},
            {"general.version", sdbus::Variant(version)},
            {"certificate.id", sdbus::Variant(std::string("ab:cd"))}};
}

using HookRecorderStandIn = PrivateBusTest;

} // namespace

TEST_F(HookRecorderStandIn, RecordsEveryHookCallInOrderWithItsArguments)
{
    StandIn recorder("hook-recorder-standin", sessionBus().address(), "org.example.HookServer",
                     R"({"busName": "org.example.HookServer"})");
    auto connection = sdbus::createSessionBusConnection();
    HooksClient client(*connection, "org.example.HookServer", HookRecorderService::ObjectPath);

    client.OnInstall(packageRecord("1.0-1"));
    client.OnUpgrade(packageRecord("1.1-1"));
    client.OnRemove("org.example.app");

    // The same entries as packageRecord, in the form they should have in the log. JSON objects
    // compare equal whatever the order of their keys.
    const auto record = [](const std::string &version) {
        return json::object{
            {"general.id", "org.example.app"}, {"general.version", version}, {"certificate.id", "ab:cd"}};
    };
    std::vector<std::pair<std::string, json::array>> calls;
    // Only the member and its arguments are compared, since a record may hold fields that differ
    // between runs, such as the sender.
    for (const auto &entry : recorder.waitForRecords(3))
        calls.emplace_back(std::string(entry.at("member").as_string()), entry.at("args").as_array());
    const std::vector<std::pair<std::string, json::array>> expected{
        {"OnInstall", {record("1.0-1")}},
        {"OnUpgrade", {record("1.1-1")}},
        {"OnRemove", {"org.example.app"}},
    };
    EXPECT_EQ(calls, expected);
}

TEST_F(HookRecorderStandIn, ServesTheConfiguredNameOnEitherBusAndFailsAsScripted)
{
    // A service subscribed to installs that does not serve "OnInstall", beside a working one.
    StandIn systemHooks("hook-recorder-standin", systemBus().address(), "org.example.SystemHooks",
                        R"({"busName": "org.example.SystemHooks",
                            "methods": {"OnInstall": {"error": {"name": "org.freedesktop.DBus.Error.UnknownMethod"}}}})");
    StandIn sessionHooks("hook-recorder-standin", sessionBus().address(), "org.example.SessionHooks",
                         R"({"busName": "org.example.SessionHooks", "methods": {"OnRemove": {"delayMs": 200}}})");

    auto system = sdbus::createSystemBusConnection();
    try {
        HooksClient(*system, "org.example.SystemHooks", HookRecorderService::ObjectPath)
            .OnInstall(packageRecord("1.0-1"));
        // Reached only if the call returns normally, which would otherwise let the test pass
        // without checking any error.
        ADD_FAILURE() << "the scripted error did not arrive";
    } catch (const sdbus::Error &e) {
        EXPECT_EQ(e.getName(), "org.freedesktop.DBus.Error.UnknownMethod");
    }
    auto session = sdbus::createSessionBusConnection();
    // Taken before the proxy is built, so the measured time can only be longer than the call
    // itself; hence only a lower bound of 200 ms is checked.
    const auto called = std::chrono::steady_clock::now();
    HooksClient(*session, "org.example.SessionHooks", HookRecorderService::ObjectPath).OnRemove("org.example.app");
    EXPECT_GE(std::chrono::steady_clock::now() - called, std::chrono::milliseconds(200));

    // The call that was answered with an error must be recorded as well.
    EXPECT_EQ(systemHooks.waitForRecords(1).at(0).at("member"), "OnInstall");
    EXPECT_EQ(sessionHooks.waitForRecords(1).at(0).at("member"), "OnRemove");
}
