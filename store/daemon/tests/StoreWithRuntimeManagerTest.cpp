#include "core/tests/FakePkm.h"

#include "support/BusNames.h"
#include "support/Process.h"
#include "support/WaitFor.h"
#include "support/launchwright/LaunchwrightFixture.h"

#include <QCoreApplication>
#include <fstream>
#include <set>
#include <signal.h>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

constexpr const char *Viewer = "ru.example.viewer";

/// The store program over the real runtime manager; the package manager is scripted, so that an
/// upgrade can be pending or done when a test says.
class StoreWithRuntimeManagerTest : public LaunchwrightTest {
protected:
    static void SetUpTestSuite()
    {
        // The fixture watches the runtime manager through Qt's bus connections, which want an
        // application object first.
        static int argc = 1;
        static char name[] = "store-with-runtime-manager";
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        LaunchwrightTest::SetUpTestSuite();
    }

    void SetUp() override
    {
        app(Viewer);
        ASSERT_TRUE(startLaunchwright()) << log();
        store = std::make_unique<TestSupport::Process>(std::vector<std::string>{RUVIVIRI_DAEMON_PROGRAM},
                                                       TestSupport::ProcessOptions(), storeLog.string(),
                                                       storeLog.string());
        ASSERT_TRUE(TestSupport::waitForNameOwner(sessionAddress(), "ru.zyl.Market")) << storeOutput();
    }

    std::string storeOutput() const
    {
        std::ifstream in(storeLog);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void callStore(const std::string &method)
    {
        market->callMethod(method).onInterface("ru.zyl.Market").withArguments(std::string(Viewer));
    }

    /// The pids of the viewer's instances still alive, from the records each one leaves.
    std::set<int> runningViewers() const
    {
        std::set<int> pids;
        for (const auto &entry : fs::directory_iterator(records)) {
            if (entry.path().extension() != ".rec")
                continue;
            const int pid = std::stoi(entry.path().stem().string());
            if (::kill(pid, 0) == 0)
                pids.insert(pid);
        }
        return pids;
    }

    int waitForOneViewer(const std::set<int> &besides = {})
    {
        int found = 0;
        TestSupport::waitFor([&] {
            const auto pids = runningViewers();
            if (pids.size() != 1 || besides.count(*pids.begin()))
                return false;
            found = *pids.begin();
            return true;
        });
        return found;
    }

    StoreTests::FakePkm pkm{std::vector<PackageRecord>{{{"general.id", Viewer}, {"general.version", "1.0-1"}}}};
    const fs::path storeLog = root("/store.log");
    std::unique_ptr<TestSupport::Process> store;
    std::unique_ptr<sdbus::IConnection> connection = sdbus::createSessionBusConnection();
    std::unique_ptr<sdbus::IProxy> market = sdbus::createProxy(*connection, "ru.zyl.Market", "/ru/zyl/Market");
};

TEST_F(StoreWithRuntimeManagerTest, StartLaunchesTheApplicationAndRestartAfterAnUpgradeRunsItAnew)
{
    ASSERT_NO_THROW(callStore("Start")) << storeOutput() << log();
    const int first = waitForOneViewer();
    ASSERT_NE(first, 0) << storeOutput() << log();

    pkm.emitPackageUpgraded({{"general.id", Viewer}, {"general.version", "2.0-1"}});
    ASSERT_NO_THROW(callStore("Restart")) << storeOutput();
    const int second = waitForOneViewer({first});
    EXPECT_NE(second, 0) << storeOutput() << log();
    EXPECT_EQ(::kill(first, 0), -1);
}

TEST_F(StoreWithRuntimeManagerTest, RestartWithAPendingUpgradeStartsTheApplicationOnceTheUpgradeIsDone)
{
    ASSERT_NO_THROW(callStore("Start")) << storeOutput() << log();
    const int first = waitForOneViewer();
    ASSERT_NE(first, 0) << storeOutput() << log();

    pkm.setPendingUpgrades({Viewer});
    ASSERT_NO_THROW(callStore("Restart")) << storeOutput();
    ASSERT_TRUE(TestSupport::waitFor([&] { return runningViewers().empty(); })) << storeOutput() << log();
    // The application's end alone must not start it again while the package is not upgraded yet.
    EXPECT_FALSE(TestSupport::waitFor([&] { return !runningViewers().empty(); }, std::chrono::milliseconds(500)))
        << storeOutput();

    pkm.setPendingUpgrades({});
    pkm.emitPackageUpgraded({{"general.id", Viewer}, {"general.version", "2.0-1"}});
    EXPECT_NE(waitForOneViewer({first}), 0) << storeOutput() << log();
}

} // namespace
