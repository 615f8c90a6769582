#include "controller/LaunchwrightProxy.h"

#include "foundation/tests/ExpectError.h"
#include "support/PrivateBusTest.h"
#include "support/StandIn.h"

#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

using namespace Core::PKM;
using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

constexpr const char *Id = "org.example.app";

// How one asynchronous wait ended, and on which thread.
struct WaitOutcome {
    bool succeeded = false;
    // Holds a value only when the wait ended through the error callback.
    std::optional<Common::Error> error;
    std::thread::id thread;
};

class LaunchwrightProxyTest : public PrivateBusTest {
protected:
    std::unique_ptr<StandIn> startRuntimeService(const std::string &config = "{}")
    {
        return std::make_unique<StandIn>("launchwright-system-standin", systemBus().address(), "ru.zyl.Launchwright",
                                         config);
    }

    static WaitOutcome waitAsync(const LaunchwrightProxy &proxy)
    {
        // Both callbacks hold a share of the promise, so one that runs after this function has
        // given up still finds it alive. A promise takes one value only: a wait that reported
        // twice would throw in its second callback.
        auto outcome = std::make_shared<std::promise<WaitOutcome>>();
        proxy.waitForNotRunningAsync(
            Id,
            [outcome] {
                outcome->set_value({true, std::nullopt, std::this_thread::get_id()});
            },
            [outcome](const Common::Error &error) {
                outcome->set_value({false, error, std::this_thread::get_id()});
            });
        auto future = outcome->get_future();
        if (future.wait_for(20s) != std::future_status::ready)
            throw std::runtime_error("the wait never ended");
        return future.get();
    }

    static std::vector<std::string> members(const std::vector<boost::json::object> &records)
    {
        std::vector<std::string> result;
        for (const auto &record : records) {
            // Checks the arguments on the way, so each test that lists the members also verifies
            // that every call carried just the application id.
            EXPECT_EQ(record.at("args"), boost::json::array{Id});
            result.emplace_back(record.at("member").as_string());
        }
        return result;
    }
};

} // namespace

TEST_F(LaunchwrightProxyTest, SynchronousCallsReachTheRuntimeServiceWithTheApplicationId)
{
    const auto service = startRuntimeService();
    LaunchwrightProxy proxy;

    const std::string log = capturedOutput([&] {
        proxy.preventLaunch(Id);
        proxy.terminate(Id);
        proxy.waitForNotRunning(Id);
        proxy.allowLaunch(Id);
    });

    EXPECT_EQ(log, "");
    EXPECT_EQ(members(service->waitForRecords(4)),
              (std::vector<std::string>{"PreventLaunch", "Terminate", "WaitForNotRunning", "AllowLaunch"}));
}

TEST_F(LaunchwrightProxyTest, SynchronousCallsLogTwoLinesAndReturnWhenTheServiceIsAbsent)
{
    LaunchwrightProxy proxy;
    // A failed terminate or wait is logged as an error, a failed prevent or allow only as a
    // warning.
    const std::vector<std::pair<std::function<void()>, std::string>> cases{
        {[&] { proxy.terminate(Id); }, "[E] Couldn't terminate package: org.example.app"},
        {[&] { proxy.preventLaunch(Id); }, "[W] Couldn't prevent launch for package: org.example.app"},
        {[&] { proxy.allowLaunch(Id); }, "[W] Couldn't allow launch for package: org.example.app"},
        {[&] { proxy.waitForNotRunning(Id); }, "[E] Couldn't wait for package termination org.example.app"},
    };
    for (const auto &[call, line] : cases) {
        const std::string log = capturedOutput(call);
        // The first four characters, such as "[W] ", are the level, and the cause must be logged
        // at the same level as the general line.
        const std::string level = line.substr(0, 4);
        // The error's message alone, as the other clients log it.
        EXPECT_EQ(log.rfind(level + "The name ru.zyl.Launchwright was not provided", 0), 0u) << log;
        EXPECT_NE(log.find("\n" + line + "\n"), std::string::npos) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    }
}

TEST_F(LaunchwrightProxyTest, SynchronousWaitGivesUpAfterItsTimeoutWhileTheApplicationRuns)
{
    const auto service = startRuntimeService(R"({"methods": {"WaitForNotRunning": {"delayMs": 5000}}})");
    LaunchwrightProxy proxy(300ms);

    const auto started = std::chrono::steady_clock::now();
    const std::string log = capturedOutput([&] { proxy.waitForNotRunning(Id); });

    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    // The message alone, without the error's name in brackets.
    EXPECT_EQ(log.rfind("[E] ", 0), 0u) << log;
    EXPECT_NE(log.rfind("[E] [", 0), 0u) << log;
    EXPECT_NE(log.find("\n[E] Couldn't wait for package termination org.example.app\n"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

TEST_F(LaunchwrightProxyTest, AsynchronousWaitRetriesOnNoReplyOnlyAndEndsOnTheBusThread)
{
    // In the cases below, methods is either one behaviour for the call or a list whose entries
    // answer successive calls; calls is the number of attempts the service should see.
    struct Case {
        std::string methods;
        std::size_t calls;
        bool succeeds;
    };
    // With NoReply first and {} second, the retry succeeds after two calls. If the retry meets
    // another error, the wait fails there, also after two. A Timeout error is not retried, so the
    // good second entry goes unused and one call is recorded.
    const std::vector<Case> cases{
        {R"({})", 1, true},
        {R"([{"error": {"name": "org.freedesktop.DBus.Error.NoReply"}}, {}])", 2, true},
        // The first attempt runs out of its own time; the late reply is dropped.
        {R"([{"delayMs": 2000}, {}])", 2, true},
        {R"([{"error": {"name": "org.freedesktop.DBus.Error.NoReply"}},
             {"error": {"name": "ru.zyl.Launchwright.Error.Internal", "message": "no such application"}}])",
         2, false},
        {R"([{"error": {"name": "org.freedesktop.DBus.Error.Timeout"}}, {}])", 1, false},
    };
    for (const auto &c : cases) {
        const auto service = startRuntimeService(R"({"methods": {"WaitForNotRunning": )" + c.methods + "}}");
        // The second argument limits a single asynchronous attempt. At 500 ms it expires before
        // the 2000 ms delay in the third case, which sets off the retry.
        const LaunchwrightProxy proxy(5s, 500ms);

        const WaitOutcome outcome = waitAsync(proxy);

        EXPECT_EQ(outcome.succeeded, c.succeeds) << c.methods;
        EXPECT_NE(outcome.thread, std::this_thread::get_id()) << c.methods;
        if (!c.succeeds) {
            // The callback gets the proxy's own error: neither the service's "no such application"
            // nor its error name shows up in the message.
            EXPECT_EQ(outcome.error->code(), Common::make_error_code(Common::ErrorCode::Internal));
            EXPECT_STREQ(outcome.error->what(), "Couldn't async wait for package termination org.example.app");
        }
        EXPECT_EQ(members(service->records()), std::vector<std::string>(c.calls, "WaitForNotRunning")) << c.methods;
    }
}

TEST_F(LaunchwrightProxyTest, AsynchronousWaitReportsAnErrorWhenTheServiceIsAbsent)
{
    const LaunchwrightProxy proxy;

    const WaitOutcome outcome = waitAsync(proxy);

    ASSERT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.error->code(), Common::make_error_code(Common::ErrorCode::Internal));
    EXPECT_STREQ(outcome.error->what(), "Couldn't async wait for package termination org.example.app");
}
