// Memory levels from a fake meminfo against oom.cfg, and the victim chosen within a memory cgroup.
#include "Core/OomController.h"
#include "Core/KillCandidate.h"
#include "Core/Process.h"
#include "support/runtime/RuntimeRoot.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace Core;

namespace {

// Builds the five lines of a meminfo file, all values in kB. Both swap values default to 0, so a
// case that leaves them out describes a machine without swap and is judged by its available memory
// alone.
std::string meminfo(long totalKib, long availableKib, long swapTotalKib = 0, long swapFreeKib = 0)
{
    return "MemTotal:       " + std::to_string(totalKib) +
           " kB\nMemFree:          1000 kB\nMemAvailable:   " + std::to_string(availableKib) +
           " kB\nSwapTotal:      " + std::to_string(swapTotalKib) +
           " kB\nSwapFree:       " + std::to_string(swapFreeKib) + " kB\n";
}

} // namespace

// Each case writes one configuration and one meminfo, then expects level 1 for normal, 2 for low,
// 3 for critical and 0 when the memory could not be read.
TEST(OomController, MemoryLevelFollowsTheConfiguredThresholds)
{
    struct Case {
        const char *what;
        std::string config;
        std::string meminfo;
        OomController::MemoryLevel level;
    };
    const std::string megabytes = "LowMemoryTermMB=200\nMinMemoryTermMB=100\n";
    // The thresholds are exclusive: 5 % of 1000000 kB is 50000 kB, so 49999 is critical and 50000
    // is still normal. In the swap case 102400 kB available and 51200 kB of free swap make 153600
    // kB, which is 150 MiB and lies between the limits of 100 and 200. In "critical wins" 50 of
    // 1000 kB is 5 %, below both limits, and the more severe level is expected.
    const Case cases[] = {
        {"defaults never leave normal", "", meminfo(1000000, 10), 1},
        {"150 MiB with swap is low", megabytes, meminfo(1000000, 100 * 1024, 100000, 50 * 1024), 2},
        {"50 MiB is critical", megabytes, meminfo(1000000, 50 * 1024), 3},
        {"plenty is normal", megabytes, meminfo(1000000, 900000), 1},
        {"one kB under 5 % is critical", "MinMemoryTermPercent=5\n", meminfo(1000000, 49999), 3},
        {"exactly 5 % is normal", "MinMemoryTermPercent=5\n", meminfo(1000000, 50000), 1},
        {"critical wins over low", "LowMemoryTermPercent=50\nMinMemoryTermPercent=10\n", meminfo(1000, 50), 3},
        {"no MemAvailable", megabytes, "MemTotal: 1000 kB\n", 0},
        {"a value without its unit", megabytes, "MemTotal: 1000000 kB\nMemAvailable: 10\n", 0},
    };
    for (const Case &c : cases) {
        // A root for each case keeps one case's oom.cfg from reaching the next. The controller is
        // created after both files are written, so it finds the case's own configuration.
        TestSupport::RuntimeRoot root;
        root.write("etc/launchwright/oom.cfg", c.config);
        root.write("proc/meminfo", c.meminfo);
        EXPECT_EQ(OomController().readMemoryLevel(), c.level) << c.what;
    }
    TestSupport::RuntimeRoot empty;
    EXPECT_EQ(OomController().readMemoryLevel(), 0) << "no meminfo";
}

TEST(OomController, KillsTheMostAdjustedMemberUnlessTheGroupAgrees)
{
    struct Case {
        const char *what;
        std::vector<std::string> adjustments;
        pid_t victim;
    };
    // Members 100 (the tracked process), 101 and 102; an empty value is an unreadable file.
    const Case cases[] = {
        {"all equal", {"300", "300", "300"}, 100},
        {"none positive", {"0", "-100", "-50"}, 100},
        {"highest positive", {"0", "900", "300"}, 101},
        {"unreadable members skipped", {"0", "", "300"}, 102},
    };
    for (const Case &c : cases) {
        TestSupport::RuntimeRoot root;
        // Two hierarchies are listed, and the process sits in a different path in each. Only the
        // memory line leads to the cgroup.procs file written next, so taking the wrong line would
        // find no members.
        root.write("proc/100/cgroup", "4:memory:/user/1/org.example.app/app\n3:cpu:/elsewhere\n");
        root.write("sys/fs/cgroup/memory/user/1/org.example.app/app/cgroup.procs", "100\n101\n102\n");
        // The index gives the pid, so adjustments[1] belongs to member 101. An empty string writes
        // no file at all: 101 then stays listed in the group while its adjustment cannot be read,
        // and the choice falls on 102 with 300.
        for (std::size_t i = 0; i < c.adjustments.size(); ++i) {
            if (!c.adjustments[i].empty())
                root.write("proc/" + std::to_string(100 + i) + "/oom_score_adj", c.adjustments[i] + "\n");
        }
        EXPECT_EQ(OomController::selectProcessInGroup(100), c.victim) << c.what;
    }

    TestSupport::RuntimeRoot root;
    // Reading a score needs both files. With the adjustment alone the call reports failure, and
    // once oom_score exists the same call fills in all three results. The adjustment is written
    // without a newline and the score with one, so both forms have to parse.
    root.write("proc/100/oom_score_adj", "0");
    pid_t victim = 0;
    int score = 0, adjustment = 0;
    EXPECT_FALSE(OomController().readProcessScore(100, &victim, &score, &adjustment)) << "no oom_score";
    root.write("proc/100/oom_score", "640\n");
    ASSERT_TRUE(OomController().readProcessScore(100, &victim, &score, &adjustment));
    EXPECT_EQ(victim, 100);
    EXPECT_EQ(score, 640);
    EXPECT_EQ(adjustment, 0);
}

TEST(EarlyOomKiller, PicksTheMostAdjustedThenTasksThenTheLongestInBackground)
{
    // Groups that do not exist: nothing here signals anything. Each change of state in a later
    // millisecond than the one before, so that the times of leaving the foreground differ.
    const auto application = [](const char *id, std::vector<ApplicationState> states) {
        // The caller owns the returned object and puts it into a unique_ptr at once.
        auto *process = new Application(ApplicationInstanceId(QString::fromLatin1(id)), 0x3ffff0, {}, {}, nullptr);
        for (const ApplicationState state : states) {
            const qint64 before = QDateTime::currentMSecsSinceEpoch();
            // Spins until the millisecond clock moves on. Two applications that left the
            // foreground within the same millisecond would have equal times, and the order among
            // them would not be decided.
            while (QDateTime::currentMSecsSinceEpoch() == before) {
            }
            process->setState(state);
        }
        return process;
    };
    // State 1 is the foreground. This application goes straight to state 2 and so has no time of
    // leaving the foreground, while the next two enter state 1 first and leave it one after the
    // other.
    std::unique_ptr<Application> neverActive(application("org.example.never", {2}));
    std::unique_ptr<Application> leftFirst(application("org.example.first", {1, 3}));
    std::unique_ptr<Application> leftLater(application("org.example.later", {1, 2}));
    std::unique_ptr<Application> activeNow(application("org.example.active", {1}));
    Task lowTask(ApplicationTaskId(QStringLiteral("org.example.app.task_low")), 0x3ffff1, {}, nullptr);
    Task highTask(ApplicationTaskId(QStringLiteral("org.example.app.task_high")), 0x3ffff2, {}, nullptr);

    const auto first = [](std::vector<KillCandidate> candidates) {
        // killsFirst serves as the less-than of the search, so the smallest candidate is the one
        // to be killed first.
        return std::min_element(candidates.cbegin(), candidates.cend(), KillCandidate::killsFirst)->process;
    };
    // Carries the active application and a low score of 10, both of which speak for sparing it, so
    // only its adjustment of 500 can put it first.
    const KillCandidate adjusted{activeNow.get(), 0, 10, 500, true};
    const KillCandidate task{&lowTask, 0, 10, 0, false};
    const KillCandidate higherTask{&highTask, 0, 900, 0, false};
    // These four share the score 999 and the adjustment 0, which leaves the time in the background
    // as the one thing that can order them.
    const KillCandidate never{neverActive.get(), 0, 999, 0, true};
    const KillCandidate earlier{leftFirst.get(), 0, 999, 0, true};
    const KillCandidate later{leftLater.get(), 0, 999, 0, true};
    const KillCandidate active{activeNow.get(), 0, 999, 0, true};

    EXPECT_EQ(first({task, never, adjusted}), activeNow.get()) << "the adjustment decides first";
    EXPECT_EQ(first({never, task}), &lowTask) << "a task before an application";
    EXPECT_EQ(first({task, higherTask}), &highTask) << "among tasks the higher score";
    EXPECT_EQ(first({active, later, earlier, never}), neverActive.get()) << "never active is earliest";
    EXPECT_EQ(first({active, later, earlier}), leftFirst.get());
    EXPECT_EQ(first({active, later}), leftLater.get()) << "an active application goes last";
}
