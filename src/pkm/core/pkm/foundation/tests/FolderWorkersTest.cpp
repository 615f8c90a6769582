#include "foundation/FolderWorkers.h"
#include "foundation/TreeRemoval.h"
#include "foundation/tests/ExpectError.h"

#include "support/TempDir.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/ioctl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Common::ErrorCode;
using Common::FolderWorkers;
using TestSupport::expectError;
using TestSupport::TempDir;

namespace {

// A point that a number of jobs must all reach before any goes on; a missing one shows as a
// failure once the time-out ends the wait.
class Meeting {
public:
    explicit Meeting(int expected)
        : m_left(expected)
    {
    }

    bool arriveAndWait()
    {
        std::unique_lock lock(m_mutex);
        if (--m_left == 0)
            m_met.notify_all();
        return m_met.wait_for(lock, std::chrono::seconds(30), [this] { return m_left <= 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_met;
    int m_left;
};

bool setImmutable(const fs::path &path, bool immutable)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    const bool set = descriptor >= 0 && ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0 &&
                     (flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL),
                      ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0);
    if (descriptor >= 0)
        ::close(descriptor);
    return set;
}

} // namespace

TEST(FolderWorkers, EachKeyKeepsItsOrderOnOneWorkerWhileTheKeysRunSideBySide)
{
    constexpr int kKeys = 4;
    FolderWorkers workers(kKeys);
    // A key is bound to its worker while it has jobs not run, so the first jobs hold on until every
    // job is posted: a key whose jobs all ran before its next one came may go to any idle worker.
    Meeting firstJobs(kKeys + 1);
    std::mutex mutex;
    std::map<std::string, std::vector<int>> order;
    std::map<std::string, std::set<std::size_t>> workersOfKey;
    std::atomic<bool> met = true;
    // Keys of unlike lengths, so that a job handed to the least busy worker would leave its key's.
    const int jobsOfKey[kKeys] = {20, 8, 14, 1};
    for (int job = 0; job < 20; ++job) {
        for (int key = 0; key < kKeys; ++key) {
            if (job >= jobsOfKey[key])
                continue;
            const std::string name = "folder-" + std::to_string(key);
            workers.post(name, [&, name, job](std::size_t worker) {
                // Every key's first job runs at once with the others, or none of them gets on.
                if (job == 0 && !firstJobs.arriveAndWait())
                    met = false;
                const std::lock_guard lock(mutex);
                order[name].push_back(job);
                workersOfKey[name].insert(worker);
            });
        }
    }
    if (!firstJobs.arriveAndWait())
        met = false;
    workers.wait();

    EXPECT_TRUE(met) << "the keys did not run side by side";
    std::set<std::size_t> used;
    for (int key = 0; key < kKeys; ++key) {
        const std::string name = "folder-" + std::to_string(key);
        std::vector<int> expected(jobsOfKey[key]);
        for (int job = 0; job < jobsOfKey[key]; ++job)
            expected[job] = job;
        EXPECT_EQ(order[name], expected) << name;
        EXPECT_EQ(workersOfKey[name].size(), 1u) << name;
        used.insert(workersOfKey[name].begin(), workersOfKey[name].end());
    }
    EXPECT_EQ(used.size(), static_cast<std::size_t>(kKeys));
}

TEST(FolderWorkers, TheFirstFailureDropsWhatHasNotBegunAndReachesThePosterAfterTheRunningJobs)
{
    FolderWorkers workers(2);
    // Both first jobs run, and everything is posted, before the first job fails.
    Meeting bothRunning(3);
    std::atomic<bool> failed = false;
    std::atomic<bool> runningJobFinished = false;
    std::atomic<int> laterJobs = 0;
    workers.post("a", [&](std::size_t) {
        bothRunning.arriveAndWait();
        failed = true;
        Common::throwError(ErrorCode::Filesystem, "Couldn't write to a/1");
    });
    workers.post("b", [&](std::size_t) {
        bothRunning.arriveAndWait();
        while (!failed)
            std::this_thread::yield();
        runningJobFinished = true;
    });
    // Those behind the failed one never begin; the other worker may take some of its own before it
    // hears of the failure.
    for (int job = 0; job < 10; ++job) {
        workers.post("a", [&](std::size_t) { ++laterJobs; });
        workers.post("b", [](std::size_t) {});
    }
    ASSERT_TRUE(bothRunning.arriveAndWait());

    expectError([&] { workers.wait(); }, ErrorCode::Filesystem, "Couldn't write to a/1");
    EXPECT_TRUE(runningJobFinished);
    EXPECT_EQ(laterJobs, 0);
    expectError([&] { workers.post("c", [&](std::size_t) { ++laterJobs; }); }, ErrorCode::Filesystem,
                "Couldn't write to a/1");
    EXPECT_EQ(laterJobs, 0);
}

TEST(FolderWorkers, ASingleWorkerIsThePostingThreadItself)
{
    FolderWorkers workers(1);
    std::thread::id ranOn;
    const auto ticket = workers.post("a", [&](std::size_t worker) {
        EXPECT_EQ(worker, 0u);
        ranOn = std::this_thread::get_id();
    });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(workers.done(ticket));
    expectError([&] { workers.post("a", [](std::size_t) { Common::throwError(ErrorCode::Internal, "at once"); }); },
                ErrorCode::Internal, "at once");
    EXPECT_GE(FolderWorkers::affinityCount(), 1u);
}

TEST(FolderWorkers, TreesGoWithTheirFilesAndLinksButNotWhatTheLinksPointTo)
{
    TempDir dir;
    for (int folder = 0; folder < 6; ++folder) {
        for (int file = 0; file < 100; ++file)
            dir.write("tree/f" + std::to_string(folder) + "/sub/" + std::to_string(file), "x");
    }
    dir.write("target/file", "x");
    fs::create_directory_symlink(dir / "target", dir / "tree/f0/link");
    fs::create_symlink(dir / "nowhere", dir / "tree/f1/dangling");
    dir.write("file", "x");
    FolderWorkers workers(4);

    Common::Fs::removeAll({dir / "tree", dir / "file", dir / "missing"}, workers);

    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
    EXPECT_FALSE(fs::exists(dir / "file"));
    EXPECT_EQ(dir.read("target/file"), "x");
}

TEST(FolderWorkers, AFileThatCannotGoFailsTheTreeByTheNameAskedFor)
{
    TempDir dir;
    dir.write("tree/kept/file", "x");
    for (int file = 0; file < 50; ++file)
        dir.write("tree/other/" + std::to_string(file), "x");
    // Not even root unlinks an immutable file.
    if (!setImmutable(dir / "tree/kept/file", true))
        GTEST_SKIP() << "the file system of " << dir.path() << " has no immutable files";
    FolderWorkers workers(2);

    const auto logged = expectError([&] { Common::Fs::removeAll({dir / "tree"}, workers); }, ErrorCode::Filesystem,
                                    "Couldn't remove filesystem entry: " + (dir / "tree").string());
    EXPECT_NE(logged.find("Couldn't unlink"), std::string::npos) << logged;
    EXPECT_TRUE(setImmutable(dir / "tree/kept/file", false));
    EXPECT_TRUE(fs::exists(dir / "tree/kept/file"));
}
