/*
 * Tests the task queue that runs work on one worker thread: order, concurrent pushes, destruction,
 * escaping exceptions, posting after the end, and memory given back. Tasks report through a locked
 * journal, a counter or promises, and `barrier` lets a test wait until all tasks pushed earlier
 * have run. Waits on futures mostly carry a time limit, so that a stuck worker shows up as a
 * failed assertion.
 */
#include "AsyncTaskProcessor.h"

#include "foundation/tests/ExpectError.h"
#include "support/WaitFor.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Daemon::AsyncTaskProcessor;
using namespace std::chrono_literals;

namespace {

// What the tasks did, in the order they did it, from whichever thread.
class TaskJournal {
public:
    void add(const std::string &entry)
    {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(entry);
    }
    std::vector<std::string> entries()
    {
        std::lock_guard lock(m_mutex);
        // Returns a copy made under the lock, so the caller can compare it while tasks go on
        // adding.
        return m_entries;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

// Pushes a task that fulfils the returned future, so a test can wait until everything before it ran.
std::future<void> barrier(AsyncTaskProcessor &processor)
{
    // Shared because a promise can only be moved, while a task must be copyable.
    auto done = std::make_shared<std::promise<void>>();
    processor.push([done] { done->set_value(); });
    return done->get_future();
}

// Anonymous memory of this process (heaps, arenas, stacks) in kilobytes.
long anonymousKilobytes()
{
    std::ifstream rollup("/proc/self/smaps_rollup");
    const std::string key = "Anonymous:";
    for (std::string line; std::getline(rollup, line);) {
        // For a line such as "Anonymous:   1234 kB", `stol` skips the blanks and stops at the
        // unit, giving 1234.
        if (line.compare(0, key.size(), key) == 0)
            return std::stol(line.substr(key.size()));
    }
    // Tells the caller that the file or the line is not there; the heap test skips itself on a
    // negative value.
    return -1;
}

} // namespace

TEST(AsyncTaskProcessor, RunsTasksOneAfterAnotherInPushOrderAndQueuesTasksPushedByATaskLast)
{
    TaskJournal journal;
    AsyncTaskProcessor processor;
    const auto task = [&journal](const std::string &name) {
        return [&journal, name] {
            journal.add(name + " starts");
            std::this_thread::sleep_for(5ms);
            journal.add(name + " ends");
        };
    };
    std::promise<void> othersQueued;
    std::promise<void> lastDone;
    processor.push([&] {
        journal.add("A starts");
        // Holds A until B and C are queued, so that D, pushed from within A, has to line up behind
        // them. Without this wait D could get ahead of B.
        othersQueued.get_future().wait();
        processor.push([&] {
            task("D")();
            lastDone.set_value();
        });
        journal.add("A ends");
    });
    processor.push(task("B"));
    processor.push(task("C"));
    othersQueued.set_value();
    ASSERT_EQ(lastDone.get_future().wait_for(10s), std::future_status::ready);

    const std::vector<std::string> expected{"A starts", "A ends", "B starts", "B ends",
                                            "C starts", "C ends", "D starts", "D ends"};
    EXPECT_EQ(journal.entries(), expected);
}

TEST(AsyncTaskProcessor, LosesNoTaskPushedFromSeveralThreadsAtOnce)
{
    constexpr int Threads = 8;
    constexpr int TasksPerThread = 500;
    int counter = 0; // touched by the worker only
    AsyncTaskProcessor processor;
    std::vector<std::thread> pushers;
    for (int t = 0; t < Threads; ++t)
        pushers.emplace_back([&] {
            for (int i = 0; i < TasksPerThread; ++i)
                processor.push([&counter] { ++counter; });
        });
    for (auto &pusher : pushers)
        pusher.join();
    // All pushers have been joined, so the barrier is the last task. Once it has run, the worker
    // is done with the plain `counter`, which should be 8 * 500 = 4000.
    ASSERT_EQ(barrier(processor).wait_for(10s), std::future_status::ready);
    EXPECT_EQ(counter, Threads * TasksPerThread);
}

TEST(AsyncTaskProcessor, DestructionWaitsForTheRunningTaskAndDropsTheQueuedOnes)
{
    TaskJournal journal;
    std::promise<void> started;
    std::promise<void> release;
    auto processor = std::make_unique<AsyncTaskProcessor>();
    processor->push([&] {
        started.set_value();
        release.get_future().wait();
        journal.add("running task ends");
    });
    // Serves as a witness: the queued lambda holds a second reference, so a use count back at 1
    // proves that the lambda was destroyed and not merely skipped.
    auto dropped = std::make_shared<int>(0);
    processor->push([&journal, dropped] { journal.add("queued task ran"); });
    // The first task must be running before destruction begins, or it could be dropped along with
    // the queued one.
    ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);

    // Destroyed on another thread, because `reset` blocks until this test releases the running
    // task.
    auto destroyed = std::async(std::launch::async, [&processor] { processor.reset(); });
    EXPECT_EQ(destroyed.wait_for(200ms), std::future_status::timeout) << "did not wait for the running task";
    release.set_value();
    ASSERT_EQ(destroyed.wait_for(10s), std::future_status::ready);

    EXPECT_EQ(journal.entries(), std::vector<std::string>{"running task ends"});
    EXPECT_EQ(dropped.use_count(), 1) << "the dropped task was not destroyed";
}

TEST(AsyncTaskProcessor, DestructionOfAnIdleProcessorReturnsPromptly)
{
    auto processor = std::make_unique<AsyncTaskProcessor>();
    const auto before = std::chrono::steady_clock::now();
    processor.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

TEST(AsyncTaskProcessor, KeepsServingAfterATaskLetAnExceptionEscape)
{
    AsyncTaskProcessor processor;
    const std::string log = TestSupport::capturedOutput([&] {
        processor.push([] { throw std::runtime_error("disk on fire"); });
        // The barrier sits behind the throwing task, so its completion shows that the worker
        // survived. It also keeps the capture open until the failure has been logged.
        ASSERT_EQ(barrier(processor).wait_for(10s), std::future_status::ready);
    });
    EXPECT_EQ(log, "[E] A queued task failed: disk on fire\n");
}

TEST(AsyncTaskProcessor, APosterQueuesLikePushAndDropsTasksOnceTheProcessorIsGone)
{
    TaskJournal journal;
    auto processor = std::make_unique<AsyncTaskProcessor>();
    // Taken while the processor lives, but used again after its end.
    const auto post = processor->poster();

    post([&] { journal.add("posted"); });
    // Waits for the first entry before the reset, which would otherwise be free to drop it.
    ASSERT_EQ(barrier(*processor).wait_for(10s), std::future_status::ready);
    processor.reset();
    auto dropped = std::make_shared<int>(0);
    post([&journal, dropped] { journal.add("posted late"); });

    EXPECT_EQ(journal.entries(), std::vector<std::string>{"posted"});
    EXPECT_EQ(dropped.use_count(), 1) << "the late task was kept";
}

TEST(AsyncTaskProcessor, GivesTheFreedHeapBackOnceItsQueueEmpties)
{
    if (anonymousKilobytes() < 0)
        GTEST_SKIP() << "needs /proc/self/smaps_rollup";
    AsyncTaskProcessor processor;
    // Lets the worker run once, so that what its start costs is already part of the baseline.
    barrier(processor).wait();
    const long before = anonymousKilobytes();

    // About 22 MB in small blocks, as an operation over many files leaves them, freed but for one in
    // a thousand: the allocator by itself gives back none of the pages between the survivors.
    std::vector<char *> kept;
    processor.push([&kept] {
        std::vector<char *> blocks(200000);
        for (char *&block : blocks) {
            block = new char[100];
            // Writing to the blocks makes their pages resident; untouched memory would not show up
            // in the measurement.
            std::memset(block, 1, 100);
        }
        for (size_t i = 0; i < blocks.size(); ++i) {
            // Keeps blocks 0, 1000, 2000 and so on, 200 in all, spread across the whole heap.
            if (i % 1000 == 0)
                kept.push_back(blocks[i]);
            else
                delete[] blocks[i];
        }
    });
    barrier(processor).wait();

    long grown = 0;
    // Polls because the barrier completes from inside a task, before the worker can have found its
    // queue empty. The limit of 8 * 1024 kB is 8 MB, well below the 22 MB or so that were
    // allocated.
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            grown = anonymousKilobytes() - before;
            return grown <= 8 * 1024;
        },
        5s))
        << grown << " kB kept after the queue emptied";
    for (char *block : kept)
        delete[] block;
}
