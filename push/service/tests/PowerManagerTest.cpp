/*
 * Runs the power manager on a keep-alive object and checks its timers, its hold on sleep and its
 * scheduled wakeups. The fixture turns the manager's signals into strings in one list, in order of
 * arrival, so a test compares that list with what should have happened. To show that a signal did
 * not come, a test starts a later timer as a barrier and lets the event loop run until that one
 * fires. Sleep and wakeup are judged by the keep-alive's state and by captured log lines.
 */
#include "service/PowerManager.h"
#include "support/ScopedEnv.h"
#include "tests/PushTestSupport.h"

#include <keepalive/BackgroundActivity.h>

#include <QElapsedTimer>
#include <functional>
#include <gmock/gmock.h>

using namespace std::chrono_literals;
using PushTest::LogCapture;
using PushTest::waitForEvents;
using System::PowerManager;
using testing::ElementsAre;

namespace {

class PowerManagerTest : public testing::Test {
protected:
    BackgroundActivity *keepAlive = new BackgroundActivity;
    // Stands after keepAlive because members are initialised in declaration order and the
    // constructor takes that pointer.
    PowerManager manager{keepAlive, nullptr};
    QStringList fired;

    void SetUp() override
    {
        QObject::connect(&manager, &PowerManager::reconfigurationTimeout, [this] { fired << "reconfiguration"; });
        QObject::connect(&manager, &PowerManager::connectionCheckTimeout, [this] { fired << "connection check"; });
        QObject::connect(&manager, &PowerManager::appsWorkTimeout, [this] { fired << "apps work"; });
        QObject::connect(&manager, &PowerManager::appNotifyTimeout, [this](const QString &id) { fired << id; });
        QObject::connect(&manager, &PowerManager::wakeup, [this] { fired << "wakeup"; });
    }

    /// Runs the loop until the notify timer of "barrier" fires, started now with `milliseconds`.
    void runUntilBarrier(int milliseconds)
    {
        // The barrier is itself a notify timer, so its id lands in the same list and is taken out
        // again before the test compares.
        manager.startNotifyTimer("barrier", milliseconds);
        ASSERT_TRUE(waitForEvents([&] { return fired.contains("barrier"); }));
        fired.removeAll("barrier");
    }
};

} // namespace

// "app" is started for 20 ms and again for 100 ms. A second timer would list it twice, and an
// ignored restart would let it fire near 20 ms.
TEST_F(PowerManagerTest, NotifyTimerStartedAgainForOneApplicationIsPostponedNotDoubled)
{
    QElapsedTimer elapsed;
    elapsed.start();
    manager.startNotifyTimer("app", 20);
    manager.startNotifyTimer("other", 20);
    manager.startNotifyTimer("app", 100);
    manager.stopNotifyTimer("never-started");

    ASSERT_TRUE(waitForEvents([&] { return fired.contains("app"); }));
    // The bound is 80, not 100, to leave room for a timer that fires slightly early.
    EXPECT_GE(elapsed.elapsed(), 80) << "the second start postpones the signal";
    runUntilBarrier(150);
    EXPECT_THAT(fired, ElementsAre("other", "app"));
}

TEST_F(PowerManagerTest, EachTimerSignalsOnceUnlessStoppedFirst)
{
    // The name is also the string the timer's signal adds to the list, so it serves as the
    // expected value.
    const struct {
        const char *name;
        std::function<void(int)> start;
        std::function<void()> stop;
    } timers[] = {
        {"reconfiguration", [&](int ms) { manager.startReconfigurationTimer(ms); },
         [&] { manager.stopReconfigurationTimer(); }},
        {"connection check", [&](int ms) { manager.startConnectionCheckTimer(ms); },
         [&] { manager.stopConnectionCheckTimer(); }},
        {"apps work", [&](int ms) { manager.startAppsWorkTimer(ms); }, [&] { manager.stopAppsWorkTimer(); }},
        {"app", [&](int ms) { manager.startNotifyTimer("app", ms); }, [&] { manager.stopNotifyTimer("app"); }},
    };
    for (const auto &timer : timers) {
        SCOPED_TRACE(timer.name);
        timer.start(10);
        runUntilBarrier(50);
        EXPECT_THAT(fired, ElementsAre(timer.name));
        fired.clear();

        // A start of 10 ms that is stopped at once must leave nothing after 50 ms.
        timer.start(10);
        timer.stop();
        runUntilBarrier(50);
        EXPECT_THAT(fired, testing::IsEmpty());
    }
}

TEST_F(PowerManagerTest, KeepsTheDeviceAwakeAndSchedulesWakeupsOnTheKeepAlive)
{
    LogCapture log;
    manager.preventSleep();
    EXPECT_EQ(keepAlive->state(), BackgroundActivity::Running);
    manager.allowSleep();
    EXPECT_EQ(keepAlive->state(), BackgroundActivity::Stopped);
    EXPECT_THAT(log.lines(), ElementsAre("push.system.powermanager: Preventing system from sleep",
                                         "push.system.powermanager: Allowing system to sleep"));

    // A wait of minutes passes in milliseconds.
    TestSupport::ScopedEnv factor(BackgroundActivity::TimeFactorVariable, "0.0002");
    // At a factor of 0.0002 the 300 seconds shrink to about 60 ms and the 150 seconds to about 30
    // ms.
    const struct {
        int frequency;
        const char *text;
        int seconds;
    } cases[] = {{1, "5 minutes", 300}, {0, "2.5 minutes", 150}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture wakeupLog;
        manager.scheduleWakeup(c.frequency);
        EXPECT_THAT(wakeupLog.lines(),
                    ElementsAre(QStringLiteral("push.system.powermanager: Scheduling system wake up in ") + c.text));
        EXPECT_EQ(keepAlive->state(), BackgroundActivity::Waiting);
        EXPECT_EQ(keepAlive->wakeupFrequency(), c.seconds);

        ASSERT_TRUE(waitForEvents([&] { return fired.contains("wakeup"); }));
        // The wakeup leaves the keep-alive running, the same state that preventSleep gives.
        EXPECT_EQ(keepAlive->state(), BackgroundActivity::Running);
        fired.clear();
    }
}

TEST_F(PowerManagerTest, RefusesAnUnknownWakeupFrequency)
{
    LogCapture log;
    // Known frequencies are 0 and 1 here; 2 must start no wait and leave a warning.
    manager.scheduleWakeup(2);
    EXPECT_EQ(keepAlive->state(), BackgroundActivity::Stopped);
    EXPECT_TRUE(log.contains("warning: push.system.powermanager: Unknown wake-up frequency 2"));
}
