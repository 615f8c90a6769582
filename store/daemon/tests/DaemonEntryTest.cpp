#include "core/tests/FakePkm.h"

#include "support/BusNames.h"
#include "support/PrivateBusTest.h"
#include "support/Process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::HasSubstr;
using testing::StartsWith;

namespace {

class StoreDaemonEntryTest : public TestSupport::PrivateBusTest {
protected:
    static TestSupport::ProcessResult runDaemon()
    {
        TestSupport::Process::Options options;
        options.timeout = std::chrono::seconds(60);
        return TestSupport::Process::run({RUVIVIRI_DAEMON_PROGRAM}, options);
    }
};

TEST_F(StoreDaemonEntryTest, ExitsWhenItsNameIsTaken)
{
    const StoreTests::FakePkm pkm;
    const auto owner = sdbus::createSessionBusConnection("ru.zyl.Market");
    const auto result = runDaemon();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.out, StartsWith("[E] Couldn't register service: ru.zyl.Market\n[E] "));
    EXPECT_THAT(result.out, HasSubstr("File exists"));
}

TEST_F(StoreDaemonEntryTest, ExitsWithoutAPackageManager)
{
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

} // namespace
