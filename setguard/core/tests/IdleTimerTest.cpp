#include "core/IdleTimer.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <time.h>

using Setguard::Core::IdleTimer;
using Setguard::Core::IObservable;
using namespace std::chrono_literals;

namespace {

class TestObject : public IObservable {};

/// A real sd-event loop that the idle timer ends, with a repeating action beside it.
class IdleTimerOnLoop : public testing::Test {
protected:
    void SetUp() override { ASSERT_GE(sd_event_new(&m_loop), 0); }
    void TearDown() override
    {
        sd_event_source_disable_unref(m_repeat);
        m_timer.reset();
        sd_event_unref(m_loop);
    }

    void makeTimer()
    {
        m_timer = std::make_unique<IdleTimer>(Interval, m_loop, [this] {
            ++m_idleCalls;
            sd_event_exit(m_loop, 0);
        });
    }

    /// Runs action every `period` on the loop while it returns true, on time to the microsecond, so
    /// that only the idle timer's expiry may come late.
    void every(std::chrono::milliseconds period, std::function<bool()> action)
    {
        m_action = std::move(action);
        m_period = static_cast<uint64_t>(period.count()) * 1000;
        uint64_t now = 0;
        sd_event_now(m_loop, CLOCK_MONOTONIC, &now);
        sd_event_add_time(m_loop, &m_repeat, CLOCK_MONOTONIC, now + m_period, 1, &IdleTimerOnLoop::repeat, this);
        sd_event_source_set_enabled(m_repeat, SD_EVENT_ON);
    }

    /// Starts the timer, runs the loop to its end and returns how long it ran.
    std::chrono::milliseconds runLoop()
    {
        const auto start = std::chrono::steady_clock::now();
        m_timer->start();
        EXPECT_EQ(sd_event_loop(m_loop), 0);
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }

    // Half a second: the loop's default accuracy lets an expiry come up to a quarter second late.
    static constexpr std::chrono::milliseconds Interval{500};

    sd_event *m_loop = nullptr;
    std::unique_ptr<IdleTimer> m_timer;
    int m_idleCalls = 0;

private:
    static int repeat(sd_event_source *source, uint64_t usec, void *userdata)
    {
        auto *self = static_cast<IdleTimerOnLoop *>(userdata);
        if (self->m_action())
            sd_event_source_set_time(source, usec + self->m_period);
        else
            sd_event_source_set_enabled(source, SD_EVENT_OFF);
        return 0;
    }

    sd_event_source *m_repeat = nullptr;
    std::function<bool()> m_action;
    uint64_t m_period = 0;
};

} // namespace

TEST_F(IdleTimerOnLoop, WithNothingWatchedEndsTheLoopAtTheFirstExpiryAndStops)
{
    makeTimer();
    const auto ran = runLoop();

    EXPECT_EQ(m_idleCalls, 1);
    EXPECT_GE(ran, 475ms);
    EXPECT_LT(ran, 1500ms);
    EXPECT_FALSE(m_timer->running());
    m_timer->stop();
    EXPECT_FALSE(m_timer->running());
}

TEST_F(IdleTimerOnLoop, AnObjectCalledEveryHalfIntervalKeepsTheLoopUntilItIsLeftAlone)
{
    makeTimer();
    TestObject object;
    object.markActive();
    m_timer->watch(object);
    int marks = 0;
    every(Interval / 2, [&] {
        object.markActive();
        return ++marks < 5;
    });

    const auto ran = runLoop();

    // The last call comes at 1.25 s and the expiry that sees it at 2 s at the latest, so the
    // expiry that sees no call falls between 1.75 and 2.75 s.
    EXPECT_EQ(marks, 5);
    EXPECT_EQ(m_idleCalls, 1);
    EXPECT_GE(ran, 1500ms);
    EXPECT_LT(ran, 3750ms);
    EXPECT_FALSE(object.isActive());
}

TEST_F(IdleTimerOnLoop, AnUnwatchedObjectNeitherKeepsTheLoopNorIsReadAfterItsEnd)
{
    makeTimer();
    TestObject kept;
    auto busy = std::make_unique<TestObject>();
    auto destroyed = std::make_unique<TestObject>();
    m_timer->watch(kept);
    m_timer->watch(*busy);
    m_timer->watch(*destroyed);
    m_timer->unwatch(*destroyed);
    destroyed.reset();
    m_timer->unwatch(*busy);
    every(300ms, [&] {
        busy->markActive();
        return true;
    });

    const auto ran = runLoop();

    EXPECT_EQ(m_idleCalls, 1);
    EXPECT_LT(ran, 1500ms);
    EXPECT_TRUE(busy->isActive()) << "an unwatched object's flag is left alone";
}

TEST_F(IdleTimerOnLoop, StartingARunningTimerIsRefusedAndAnEndedOneStartsAgain)
{
    makeTimer();
    m_timer->start();
    EXPECT_TRUE(m_timer->running());
    try {
        m_timer->start();
        FAIL() << "a second start was accepted";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "Timer is already running");
    }
    m_timer->stop();
    EXPECT_FALSE(m_timer->running());
    m_timer->start();
    EXPECT_TRUE(m_timer->running());
}
