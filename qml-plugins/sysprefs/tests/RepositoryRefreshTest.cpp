#include "RepositoryRefresh.h"
#include "support/PrivateBus.h"
#include "support/ScopedEnv.h"
#include "support/StandIn.h"

#include <PackageKit/Daemon>
#include <PackageKit/Transaction>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// The package system is the PackageKit stand-in on a private system bus; each test process talks to
// one, since the package system's client keeps its bus connection for the process's life.
class RepositoryRefreshTest : public testing::Test {
protected:
    void start(const std::string &outcome)
    {
        packageKit =
            std::make_unique<TestSupport::StandIn>("packagekit-standin", bus.address(), "org.freedesktop.PackageKit",
                                                   R"({"refreshOutcome": ")" + outcome + R"("})");
    }

    /// Returns once a later transaction of this process has finished: the stand-in and the client
    /// keep their order, so everything of the earlier ones has been delivered by then.
    static void barrier()
    {
        PackageKit::Transaction *later = PackageKit::Daemon::refreshCache(false);
        QSignalSpy finished(later, &PackageKit::Transaction::finished);
        ASSERT_TRUE(finished.wait(30000));
    }

    TestSupport::PrivateBus bus{"sysprefs-system"};
    TestSupport::ScopedEnv systemBus{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()};
    std::unique_ptr<TestSupport::StandIn> packageKit;
    RepositoryRefresh refresh{QStringLiteral("/nonexistent/kestraneos-emulator"), nullptr};
    QSignalSpy refreshed{&refresh, &RepositoryRefresh::reposRefreshed};
    QSignalSpy failed{&refresh, &RepositoryRefresh::refreshFailed};
};

TEST_F(RepositoryRefreshTest, ReportsASuccessfulRefresh)
{
    start("success");
    refresh.refreshRepos();
    ASSERT_TRUE(refreshed.wait(30000));
    EXPECT_EQ(failed.count(), 0);
    bool forced = false;
    for (const auto &record : packageKit->records()) {
        if (record.at("member") == "RefreshCache")
            forced = record.at("args").as_array().at(0).as_bool();
    }
    EXPECT_TRUE(forced);
}

TEST_F(RepositoryRefreshTest, ReportsOnlyTheFailureOfAnError)
{
    start("error");
    refresh.refreshRepos();
    ASSERT_TRUE(failed.wait(30000));
    barrier();
    EXPECT_EQ(refreshed.count(), 0);
    EXPECT_EQ(failed.count(), 1);
}

TEST_F(RepositoryRefreshTest, AFailureWithoutAnErrorReportsNothing)
{
    start("failure");
    refresh.refreshRepos();
    barrier();
    EXPECT_EQ(refreshed.count(), 0);
    EXPECT_EQ(failed.count(), 0);
}

} // namespace
