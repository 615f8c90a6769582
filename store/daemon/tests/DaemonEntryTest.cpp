/*
 * Runs the real daemon program on a private bus and judges it from outside, by its exit code, its
 * output and its answers. The start-up failures run it to completion; the serving tests keep it as
 * a child process and wait for its bus name before using it.
 */
#include "core/tests/FakePkm.h"

#include "support/BusNames.h"
#include "support/PrivateBusTest.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::HasSubstr;
using testing::StartsWith;

namespace {

class StoreDaemonEntryTest : public TestSupport::PrivateBusTest {
protected:
    static TestSupport::ProcessResult runDaemon()
    {
        // For runs that are expected to end by themselves; the time limit is there for a daemon
        // that starts serving instead of failing.
        TestSupport::Process::Options options;
        options.timeout = std::chrono::seconds(60);
        return TestSupport::Process::run({RUVIVIRI_DAEMON_PROGRAM}, options);
    }
};

TEST_F(StoreDaemonEntryTest, ExitsWhenItsNameIsTaken)
{
    // The fake package manager is present so that the taken name is the only reason left for the
    // failure.
    const StoreTests::FakePkm pkm;
    const auto owner = sdbus::createSessionBusConnection("ru.zyl.Market");
    const auto result = runDaemon();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.out, StartsWith("[E] Couldn't register service: ru.zyl.Market\n[E] "));
    EXPECT_THAT(result.out, HasSubstr("File exists"));
}

TEST_F(StoreDaemonEntryTest, ExitsWithoutAPackageManager)
{
    // No FakePkm is created here, and the output must name the service that was missing.
    const auto result = runDaemon();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.out, HasSubstr("[E] Couldn't register service: ru.zyl.Market\n[E] "));
    EXPECT_THAT(result.out, HasSubstr("ru.zyl.PKM"));
}

TEST_F(StoreDaemonEntryTest, ServesItsNameWhileThePackageManagerAnswers)
{
    const StoreTests::FakePkm pkm;
    TestSupport::Process daemon({RUVIVIRI_DAEMON_PROGRAM});
    EXPECT_TRUE(TestSupport::waitForNameOwner(sessionBus().address(), "ru.zyl.Market"));
    EXPECT_TRUE(daemon.running());
}

TEST_F(StoreDaemonEntryTest, SurvivesAnUpgradeWithoutAnIdAndAResynchronisationThatFails)
{
    StoreTests::FakePkm pkm(
        std::vector<PackageRecord>{{{"general.id", "ru.example.viewer"}, {"general.version", "1.0-1"}}});
    const TestSupport::TempDir logs;
    TestSupport::Process daemon({RUVIVIRI_DAEMON_PROGRAM}, {}, (logs / "out").string(), (logs / "out").string());
    ASSERT_TRUE(TestSupport::waitForNameOwner(sessionBus().address(), "ru.zyl.Market"));
    // Opens the file anew on every call, so each poll sees whatever the daemon has written up to
    // then.
    const auto output = [&] {
        std::ifstream in(logs / "out");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    // With no identification service on the bus, a start is refused in the store's words: the
    // answer shows that the store object serves.
    const auto connection = sdbus::createSessionBusConnection();
    const auto market = sdbus::createProxy(*connection, "ru.zyl.Market", "/ru/zyl/Market");
    // Turns the outcome of a Start call into text that can be polled and compared; "started"
    // stands for a call that did not fail.
    const auto startFailure = [&] {
        try {
            market->callMethod("Start").onInterface("ru.zyl.Market").withArguments(std::string("ru.example.viewer"));
        } catch (const sdbus::Error &error) {
            return error.getName() + ": " + error.getMessage();
        }
        return std::string("started");
    };
    // Polled because owning the name comes before the objects are registered: main claims it in
    // its first step, so an early call may get a different error.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        return startFailure() == "ru.zyl.Market.Error: Couldn't determinate operation initiator";
    })) << output();

    // Refused before the signals go out, so that a list request made while handling them fails.
    // The upgraded record has a version but no "general.id", and the removed package is not among
    // those the fake started with.
    pkm.refusePackageList();
    pkm.emitPackageUpgraded({{"general.version", "2.0-1"}});
    pkm.emitPackageRemoved("ru.example.unknown");
    EXPECT_TRUE(TestSupport::waitFor([&] {
        const auto text = output();
        return text.find("Couldn't handle PackageUpgraded signal") != std::string::npos &&
               text.find("Couldn't handle PackageRemoved signal") != std::string::npos;
    })) << output();
    EXPECT_THAT(output(), HasSubstr("Couldn't retrieve package id from upgraded package"));

    // The process being alive would not show that its event loop still serves; the same refusal as
    // before does.
    EXPECT_EQ(startFailure(), "ru.zyl.Market.Error: Couldn't determinate operation initiator");
    EXPECT_TRUE(daemon.running()) << output();
}

} // namespace
