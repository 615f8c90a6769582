/*
 * Exercises how the controller pairs restart requests with the ends of applications, against two
 * fakes on private buses. A test asks for a restart, plays the runtime manager by sending its
 * Terminated signal, and plays the package manager by answering questions about pending upgrades.
 * The result is read from the runtime fake's ordered list of calls. Starts arrive asynchronously,
 * so the tests poll that list instead of reading it once.
 */
#include "FakePkm.h"
#include "FakeRuntimeManager.h"
#include "StoreFixture.h"

#include "foundation/Error.h"

using TestSupport::waitFor;

namespace {

class ControllerRestartTest : public StoreTests::StoreFixture {
protected:
    // The base brings up the buses and the session connection first. Both fakes then take their
    // bus names before the controller is built, so it finds them present from its first call.
    void SetUp() override
    {
        StoreTests::StoreFixture::SetUp();
        runtime = std::make_unique<StoreTests::FakeRuntimeManager>();
        pkm = std::make_unique<StoreTests::FakePkm>(
            std::vector<PackageRecord>{{{"general.id", "ru.example.viewer"}, {"general.version", "1.0-1"}}});
        startController();
    }

    void TearDown() override
    {
        // The fake package manager stops first, so it can send no further signal to a controller
        // that is going away. The controller is reset here rather than left to the base, so that
        // it goes while the runtime fake still exists.
        pkm.reset();
        controller.reset();
        runtime.reset();
        StoreTests::StoreFixture::TearDown();
    }

    // The whole list must match, order included. One surplus start or termination makes the lists
    // differ, and the wait ends in false.
    bool waitForCalls(const std::vector<std::string> &expected)
    {
        return waitFor([&] { return runtime->calls() == expected; });
    }

    std::unique_ptr<StoreTests::FakeRuntimeManager> runtime;
    std::unique_ptr<StoreTests::FakePkm> pkm;
};

TEST_F(ControllerRestartTest, RestartedApplicationStartsOnceForEachRequestWhenItTerminates)
{
    const std::vector<std::string> restarts{"Terminate ru.example.viewer", "Terminate ru.example.viewer"};
    controller->restartApplication("ru.example.viewer");
    controller->restartApplication("ru.example.viewer");
    // The end of an application nobody asked to restart must use up no request and start nothing.
    runtime->terminated("ru.example.other");
    runtime->terminated("ru.example.viewer");
    auto expected = restarts;
    expected.push_back("Start ru.example.viewer");
    EXPECT_TRUE(waitForCalls(expected)) << testing::PrintToString(runtime->calls());
    // Two requests were made, so the second end is owed a start too: the list grows to two
    // terminations and two starts.
    runtime->terminated("ru.example.viewer");
    expected.push_back("Start ru.example.viewer");
    EXPECT_TRUE(waitForCalls(expected)) << testing::PrintToString(runtime->calls());

    // A third end starts nothing: the marker's start, signalled after it, comes next.
    runtime->terminated("ru.example.viewer");
    controller->restartApplication("ru.example.marker");
    runtime->terminated("ru.example.marker");
    expected.push_back("Terminate ru.example.marker");
    expected.push_back("Start ru.example.marker");
    EXPECT_TRUE(waitForCalls(expected)) << testing::PrintToString(runtime->calls());
}

TEST_F(ControllerRestartTest, ApplicationWithAPendingUpgradeStartsWhenTheUpgradeCompletes)
{
    pkm->setPendingUpgrades({"ru.example.viewer"});
    controller->restartApplication("ru.example.viewer");
    runtime->terminated("ru.example.viewer");
    pkm->emitPackageUpgraded({{"general.id", "ru.example.viewer"}, {"general.version", "2.0-1"}});
    EXPECT_TRUE(waitForCalls({"Terminate ru.example.viewer", "Start ru.example.viewer"}))
        << testing::PrintToString(runtime->calls());
}

TEST_F(ControllerRestartTest, FailedTerminationKeepsTheRequestForALaterEnd)
{
    // The fake records the call before it throws for this id, so the failed termination still
    // appears in the list checked below.
    try {
        controller->restartApplication("ru.example.stopped");
        FAIL() << "the termination did not fail";
    } catch (const Common::Error &error) {
        EXPECT_EQ(error.code(), Common::make_error_code(Common::ErrorCode::Internal));
        // The text is compared character by character, so it has to change together with the
        // controller's message.
        EXPECT_STREQ(error.what(), "Coulnd't terminate application: ru.example.stopped");
    }
    runtime->terminated("ru.example.stopped");
    EXPECT_TRUE(waitForCalls({"Terminate ru.example.stopped", "Start ru.example.stopped"}))
        << testing::PrintToString(runtime->calls());
}

TEST_F(ControllerRestartTest, UpgradeCompletingWhileARestartAsksAboutItDoesNotStallTheSessionConnection)
{
    pkm->setPendingUpgrades({"ru.example.viewer"});
    controller->restartApplication("ru.example.viewer");
    runtime->terminated("ru.example.viewer");

    // The second restart runs in a handler of the session connection, as the store's Restart
    // does; the viewer's start after its upgrade is due on the package manager's thread before
    // that thread can hand over the answer the handler waits for.
    pkm->announceUpgradeBeforeNextAnswer({{"general.id", "ru.example.viewer"}, {"general.version", "2.0-1"}});
    auto restarter = sdbus::createObject(*session, "/test/Restarter");
    // The handler runs on the thread of the session's event loop, the same connection the
    // controller's proxies use.
    restarter->registerMethod("Restart").onInterface("test.Restarter").implementedAs([this](const std::string &id) {
        controller->restartApplication(id);
    });
    restarter->finishRegistration();
    const auto callerConnection = sdbus::createSessionBusConnection();
    const auto caller = sdbus::createProxy(*callerConnection, session->getUniqueName(), "/test/Restarter");
    // A stalled handler shows up as a timeout error after ten seconds, which fails this check
    // instead of hanging the test.
    EXPECT_NO_THROW(caller->callMethod("Restart")
                        .onInterface("test.Restarter")
                        .withTimeout(std::chrono::seconds(10))
                        .withArguments(std::string("ru.example.marker")));

    EXPECT_TRUE(waitForCalls({"Terminate ru.example.viewer", "Terminate ru.example.marker", "Start ru.example.viewer"}))
        << testing::PrintToString(runtime->calls());
}

} // namespace
