// Kills the daemon at the N-th file-system call of one kind inside an operation, or at the N-th
// connect while it opens the bus connections it keeps, as an out-of-memory kill or a watchdog
// would, and checks what the next start makes of it. strace injects the SIGKILL, so the product
// build runs unchanged.
//
// By default (DaemonKillSample) a few kill points per operation run, chosen where the database is
// in the middle of one of its steps. PKM_KILL_SWEEP=all runs every call of every kind;
// PKM_KILL_SWEEP=<operation>:<call> every call of one kind, <operation>:<call>:<N>... the named
// ones. PKM_KILL_STRIDE=<s> takes every s-th call of a sweep, always with the first and last.

#include "support/DaemonProcess.h"

#include "foundation/FolderWorkers.h"

#include <csignal>
#include <cstdlib>
#include <future>
#include <set>

using namespace TestSupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

enum class KilledOperation { Install, Upgrade, Remove };

// connect: while the daemon opens a connection it keeps, to the session bus or for the hooks.
const std::vector<std::string> kCalls{"symlink", "symlinkat", "rename", "renameat", "renameat2",
                                      "unlink",  "unlinkat",  "rmdir",  "write",    "connect"};

std::string nameOf(KilledOperation operation)
{
    switch (operation) {
    case KilledOperation::Install:
        return "install";
    case KilledOperation::Upgrade:
        return "upgrade";
    case KilledOperation::Remove:
        return "remove";
    }
    return {};
}

std::string joined(const std::vector<std::string> &items)
{
    std::string text;
    for (const auto &item : items)
        text += (text.empty() ? "" : ",") + item;
    return text;
}

struct KillPoint {
    std::string call;
    int n;
};

class DaemonKill : public DaemonProcess, public testing::WithParamInterface<KilledOperation> {
protected:
    void SetUp() override
    {
        DaemonProcess::SetUp();
        root.setDeveloperMode("[developermode]\nvalidationEnabled=false\n");
    }

    /// The package at the version the operation starts from, with a daemon serving it; a fresh one
    /// opens the connections it keeps during the operation.
    void prepare(KilledOperation operation, bool freshDaemon)
    {
        if (!daemon || !daemon->running())
            startDaemon();
        // A failed point may have left the package behind.
        if (package()) {
            ASSERT_NO_THROW(remove(kViewerId)) << log();
        }
        if (operation != KilledOperation::Install) {
            ASSERT_NO_THROW(install(viewerWithManyFiles("1.0"))) << log();
        }
        if (freshDaemon) {
            client.reset();
            ASSERT_EQ(daemon->stop(SIGTERM, 30s), 0) << log();
            startDaemon();
            // The first user and group lookups of a process probe nscd's socket with connects of
            // their own; a checked call makes them here, so that the operation's are the kept
            // connections'.
            EXPECT_THROW(remove("ru.example.absent"), sdbus::Error);
        }
    }

    /// Runs the operation with strace attached to the daemon: counting the calls when kill is
    /// empty, else killing the daemon at the chosen call. Returns strace's trace.
    std::string traced(KilledOperation operation, const std::optional<KillPoint> &kill)
    {
        const fs::path trace = logDirectory / "trace";
        const fs::path messages = logDirectory / "strace.err";
        fs::remove(trace);
        fs::remove(messages);
        std::vector<std::string> argv{"strace", "-f", "-p", std::to_string(daemon->pid()), "-o", trace.string()};
        if (kill) {
            argv.insert(argv.end(), {"-e", "trace=" + kill->call, "-e",
                                     "inject=" + kill->call + ":signal=KILL:when=" + std::to_string(kill->n)});
        } else {
            argv.insert(argv.end(), {"-e", "trace=" + joined(kCalls)});
        }
        Process strace(argv, {}, {}, messages.string());
        // A machine that forbids attaching shows in the count, which then skips the test.
        const bool attached = waitFor([&] { return read(messages).find("attached") != std::string::npos; }, 10s);
        if (kill) {
            EXPECT_TRUE(attached) << read(messages);
        }
        const int versionsBefore = static_cast<int>(upgraded().size());
        try {
            if (operation == KilledOperation::Remove)
                remove(kViewerId);
            else
                install(viewerWithManyFiles(operation == KilledOperation::Install ? "1.0" : "2.0"));
            // An upgrade returns once staged; its switch follows when the application has ended.
            if (operation == KilledOperation::Upgrade)
                waitFor([&] { return !daemon->running() || static_cast<int>(upgraded().size()) > versionsBefore; },
                        60s);
        } catch (const sdbus::Error &) {
            // The daemon was killed before it answered.
        }
        if (daemon->running())
            strace.stop(SIGINT);
        else
            strace.wait(10s);
        straceMessages = read(messages);
        return read(trace);
    }

    /// How many calls of each kind one thread made at most: the package worker makes them all.
    std::map<std::string, int> countCalls(KilledOperation operation)
    {
        prepare(operation, sweepsConnections());
        const std::string trace = traced(operation, std::nullopt);
        // Lines read "<thread id> <call>(<arguments>) = <result>".
        std::map<std::pair<std::string, std::string>, int> perThread;
        std::istringstream in(trace);
        for (std::string text; std::getline(in, text);) {
            std::istringstream fields(text);
            std::string thread;
            std::string call;
            fields >> thread >> call;
            const auto open = call.find('(');
            if (open != std::string::npos && open > 0)
                ++perThread[{thread, call.substr(0, open)}];
        }
        std::map<std::string, int> counts;
        for (const auto &[key, count] : perThread)
            counts[key.second] = std::max(counts[key.second], count);
        if (package())
            remove(kViewerId);
        return counts;
    }

    /// The installed version (or nothing) after the restart, once everything agrees with it.
    std::optional<std::string> expectRecovered()
    {
        startDaemon();
        const auto record = package();
        const auto version = record ? std::optional(record->at("general.version")) : std::nullopt;
        // A kill after the operation's last database write, while its registry record is
        // written, cannot be told from the outside: the registry may lag the package by one.
        expectConsistent(version, false);
        expectOnlyListedLiveLinks();
        return version;
    }

    /// The id can go through a whole life again.
    void expectUsable(const std::optional<std::string> &version)
    {
        try {
            if (version)
                remove(kViewerId);
            install(viewerWithManyFiles("1.0"));
            install(viewerWithManyFiles("2.0"));
            ASSERT_TRUE(waitFor([&] { return package() && package()->at("general.version") == "2.0-3"; }, 60s));
            remove(kViewerId);
        } catch (const sdbus::Error &e) {
            ADD_FAILURE() << e.getName() << ": " << e.getMessage() << "\n" << log();
            return;
        }
        expectConsistent(std::nullopt, false);
        expectOnlyListedLiveLinks();
    }

    /// Whether this run kills while kept connections are opened, which only a fresh daemon does.
    static bool sweepsConnections()
    {
        const char *sweep = std::getenv("PKM_KILL_SWEEP");
        const std::string chosen = sweep ? sweep : "";
        return chosen == "all" || chosen.find(":connect") != std::string::npos;
    }

    /// The kill points of this run: every call, a named list, or the default sample.
    std::vector<KillPoint> killPoints(KilledOperation operation, const std::map<std::string, int> &counts)
    {
        const char *sweep = std::getenv("PKM_KILL_SWEEP");
        const std::string chosen = sweep ? sweep : "";
        std::vector<KillPoint> points;
        // A stride above one spreads a shorter sweep over every step, first and last call kept.
        const char *strideText = std::getenv("PKM_KILL_STRIDE");
        const int stride = strideText ? std::max(1, std::atoi(strideText)) : 1;
        const auto sweepCall = [&points, stride](const std::string &call, int count) {
            for (int n = 1; n <= count; n += (n == count ? 1 : std::min(stride, count - n)))
                points.push_back({call, n});
        };
        if (chosen == "all") {
            for (const auto &[call, count] : counts)
                sweepCall(call, count);
            return points;
        }
        if (!chosen.empty()) {
            std::istringstream in(chosen);
            std::string part;
            std::vector<std::string> parts;
            while (std::getline(in, part, ':'))
                parts.push_back(part);
            if (parts.size() < 2 || parts[0] != nameOf(operation))
                return points;
            const auto found = counts.find(parts[1]);
            if (parts.size() == 2 && found != counts.end())
                sweepCall(parts[1], found->second);
            for (std::size_t i = 2; i < parts.size(); ++i)
                points.push_back({parts[1], std::stoi(parts[i])});
            return points;
        }
        // Halfway through making or removing the mappings, and while a version is deleted.
        const std::map<KilledOperation, std::vector<std::pair<std::string, double>>> samples{
            {KilledOperation::Install, {{"symlink", 0.5}}},
            {KilledOperation::Upgrade, {{"symlink", 0.5}, {"unlinkat", 0.6}}},
            {KilledOperation::Remove, {{"unlink", 0.5}, {"unlinkat", 0.5}}}};
        for (const auto &[call, share] : samples.at(operation)) {
            const auto found = counts.find(call);
            if (found != counts.end())
                points.push_back({call, std::max(1, static_cast<int>(found->second * share))});
        }
        return points;
    }

    /// Kills the operation at each of its kill points in turn and checks the recovery after each.
    void sweep(KilledOperation operation)
    {
        const auto counts = countCalls(operation);
        if (counts.empty() && straceMessages.find("Operation not permitted") != std::string::npos)
            GTEST_SKIP() << "this machine does not let strace attach to the daemon: " << straceMessages;
        ASSERT_FALSE(counts.empty()) << "strace saw no file-system call: " << straceMessages;
        const auto points = killPoints(operation, counts);
        int killed = 0;
        bool failedBefore = false;
        for (const auto &point : points) {
            SCOPED_TRACE(nameOf(operation) + " killed at " + point.call + " #" + std::to_string(point.n));
            // Each point starts where the last one ended: the package removed by its follow-up.
            prepare(operation, point.call == "connect");
            traced(operation, point);
            const bool wasKilled = !daemon->running();
            killed += wasKilled ? 1 : 0;
            client.reset();
            daemon->stop(SIGKILL);
            const auto version = expectRecovered();
            expectUsable(version);
            std::cout << "kill point " << nameOf(operation) << " " << point.call << " #" << point.n
                      << (wasKilled ? " killed" : " passed") << (HasFailure() ? ", failing so far" : "") << std::endl;
            // The sweep goes on after a failure, so that one run shows every failing point; the
            // daemon's log is shown for the first.
            if (HasFailure() && !failedBefore) {
                std::cout << log() << std::endl;
                failedBefore = true;
            }
        }
        std::cout << nameOf(operation) << ": " << points.size() << " kill points, " << killed << " killed;";
        for (const auto &[call, count] : counts)
            std::cout << " " << call << "=" << count;
        std::cout << std::endl;
    }

    std::string straceMessages;
};

/// The sampled kill points of every operation in one process, which builds the packages once.
using DaemonKillSample = DaemonKill;

constexpr const char *kBystanderId = "ru.example.bystander";

/// The viewer with eight more data folders of forty files each, so that its folders keep several
/// workers busy at once.
const fs::path &folderedViewer()
{
    static const fs::path built = [] {
        std::string spec = kViewerSpec;
        const std::string marker = "printf 'read me\\n' > $d/data/readme.txt\n";
        spec.replace(spec.find(marker), marker.size(),
                     marker + "for f in 1 2 3 4 5 6 7 8; do mkdir -p $d/data/set-$f\n"
                              "for i in $(seq 1 40); do echo $f-$i > $d/data/set-$f/item-$i; done; done\n");
        return SignedRpm(builtPackage(spec)).source().sign();
    }();
    return built;
}

const fs::path &bystander()
{
    static const fs::path built = SignedRpm(builtPackage(smallSpec(kBystanderId))).source().sign();
    return built;
}

struct Moment {
    std::string name;
    bool install;
    /// The call that the workers make at that moment.
    std::string call;
    /// Below which folder the workers make it, under the root.
    std::string where;
};

/// Kills the daemon while several of its workers write a package's files, make its mapping links
/// or remove them at the same time: strace slows each such call down, so that the workers are seen
/// inside them together, and the test kills the daemon once it has seen that.
class DaemonWorkersKill : public DaemonKill {
protected:
    /// The threads that made the call on a path below the folder, as the trace shows them.
    static std::set<std::string> threadsAt(const std::string &trace, const std::string &call, const fs::path &folder)
    {
        std::set<std::string> threads;
        std::istringstream in(trace);
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string thread;
            std::string rest;
            fields >> thread >> rest;
            if (rest.rfind(call + "(", 0) == 0 && line.find(folder.string()) != std::string::npos)
                threads.insert(thread);
        }
        return threads;
    }

    /// Runs the operation with every call of its kind slowed down, and kills the daemon once two
    /// threads are inside such calls below the folder. False when that was never seen.
    bool killWhileWorkersAreBusy(const Moment &moment)
    {
        const fs::path trace = logDirectory / "trace";
        const fs::path messages = logDirectory / "strace.err";
        fs::remove(trace);
        fs::remove(messages);
        Process strace({"strace", "-f", "-y", "-p", std::to_string(daemon->pid()), "-o", trace.string(), "-e",
                        "trace=" + moment.call, "-e", "inject=" + moment.call + ":delay_enter=20000"},
                       {}, {}, messages.string());
        if (!waitFor([&] { return read(messages).find("attached") != std::string::npos; }, 10s)) {
            straceMessages = read(messages);
            return false;
        }
        const fs::path folder = root(moment.where);
        auto operation = std::async(std::launch::async, [&] {
            try {
                if (moment.install)
                    install(folderedViewer());
                else
                    remove(kViewerId);
                return true;
            } catch (const sdbus::Error &) {
                // Killed before it answered.
                return false;
            }
        });
        const bool seen = waitFor([&] { return threadsAt(read(trace), moment.call, folder).size() >= 2; }, 120s);
        daemon->stop(SIGKILL);
        m_answered = operation.get();
        strace.wait(10s);
        client.reset();
        m_workersSeen = threadsAt(read(trace), moment.call, folder).size();
        return seen;
    }

    void expectBystanderWhole()
    {
        const auto record = package(kBystanderId);
        ASSERT_TRUE(record) << log();
        EXPECT_EQ(record->at("general.version"), "2.1-1");
        EXPECT_EQ(read(root(std::string("/usr/share/") + kBystanderId + "/data.txt")), "data\n");
    }

    std::size_t m_workersSeen = 0;
    bool m_answered = false;
};

std::ostream &operator<<(std::ostream &out, KilledOperation operation)
{
    return out << nameOf(operation);
}

} // namespace

TEST_F(DaemonKillSample, AKillInsideAnyStepLeavesThePackageWholeAtOneVersionOrGone)
{
    for (const auto operation : {KilledOperation::Install, KilledOperation::Upgrade, KilledOperation::Remove})
        sweep(operation);
}

// One operation at a time, so that scripts/crash-sweep can run them side by side.
TEST_P(DaemonKill, AKillAtAnyFileSystemCallLeavesThePackageWholeAtOneVersionOrGone)
{
    if (!std::getenv("PKM_KILL_SWEEP"))
        GTEST_SKIP() << "a long sweep, run by scripts/crash-sweep; DaemonKillSample covers its sample";
    sweep(GetParam());
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, DaemonKill,
                         testing::Values(KilledOperation::Install, KilledOperation::Upgrade, KilledOperation::Remove),
                         [](const testing::TestParamInfo<KilledOperation> &info) {
                             std::string name = nameOf(info.param);
                             name[0] = static_cast<char>(std::toupper(name[0]));
                             return name;
                         });

TEST_F(DaemonWorkersKill, AKillWhileSeveralWorkersWriteLeavesEveryPackageWholeOrGone)
{
    if (Common::FolderWorkers::affinityCount() < 2)
        GTEST_SKIP() << "the daemon would run on one processor, with no workers beside its own thread";
    const std::string data = std::string("/usr/share/") + kViewerId + "/data";
    const std::vector<Moment> moments{
        {"while the files are written", true, "write", std::string("/opt/pkm/tmp/") + kViewerId + "."},
        {"while the mapping links are made", true, "symlink", data},
        {"while the links are removed", false, "unlink", data},
    };
    startDaemon();
    ASSERT_NO_THROW(install(bystander())) << log();
    for (const auto &moment : moments) {
        SCOPED_TRACE(moment.name);
        if (!daemon->running())
            startDaemon();
        if (moment.install && package()) {
            ASSERT_NO_THROW(remove(kViewerId)) << log();
        }
        if (!moment.install && !package()) {
            ASSERT_NO_THROW(install(folderedViewer())) << log();
        }

        const bool seen = killWhileWorkersAreBusy(moment);
        if (!seen && straceMessages.find("Operation not permitted") != std::string::npos)
            GTEST_SKIP() << "this machine does not let strace attach to the daemon: " << straceMessages;
        EXPECT_TRUE(seen) << "the workers were seen " << m_workersSeen << " at a time\n" << log();
        EXPECT_FALSE(m_answered) << "the operation ended before the kill";
        std::cout << "killed " << moment.name << ", " << m_workersSeen << " workers seen" << std::endl;

        startDaemon();
        const auto record = package();
        expectConsistent(record ? std::optional(record->at("general.version")) : std::nullopt, false);
        expectOnlyListedLiveLinks();
        expectBystanderWhole();
        // The id goes through a whole life again.
        ASSERT_NO_THROW({
            if (package())
                remove(kViewerId);
            install(folderedViewer());
        }) << log();
        expectConsistent("1.0-3", false);
    }
}
