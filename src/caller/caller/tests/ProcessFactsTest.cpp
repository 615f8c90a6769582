#include "caller/Identity.h"
#include "caller/tests/Children.h"

#include "support/Process.h"
#include "support/TempDir.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Caller::Credentials;
using Caller::Identity;
using Caller::Refusal;
using Caller::Scripts;
using CallerTest::StoppedChild;
using testing::ElementsAre;
using TestSupport::Process;
using TestSupport::TempDir;

namespace {

constexpr const char *InPidNamespace = "CALLER_TEST_IN_PID_NAMESPACE";

std::string shell()
{
    return fs::canonical("/bin/sh").string();
}

Credentials reported(pid_t pid, uid_t uid)
{
    Credentials credentials;
    credentials.pid = pid;
    credentials.uid = uid;
    credentials.reportedAt = Credentials::bootClock();
    return credentials;
}

std::vector<std::string> selfStop(std::vector<std::string> prefix = {})
{
    prefix.insert(prefix.end(), {"/bin/sh", "-c", "kill -STOP $$", "caller-test", "second"});
    return prefix;
}

} // namespace

TEST(ProcessFacts, ReadsTheIdsProgramAndArgumentsOfTheReportedProcess)
{
    const bool root = ::geteuid() == 0;
    // Under numeric ids of its own where the test may give them, so that no id is the test's.
    const StoppedChild child(
        root ? selfStop({"/usr/bin/setpriv", "--reuid=4321", "--regid=4322", "--groups=4323,4324", "--"}) : selfStop());
    const uid_t uid = root ? 4321 : ::geteuid();
    const Identity identity = Identity::read(reported(child.pid(), uid));

    ASSERT_TRUE(identity.facts) << identity.reason;
    EXPECT_EQ(identity.refusal, Refusal::None);
    const auto &facts = *identity.facts;
    EXPECT_EQ(facts.pid, child.pid());
    EXPECT_EQ(facts.parentPid, ::getpid());
    EXPECT_EQ(facts.uids.real, uid);
    EXPECT_EQ(facts.uids.effective, uid);
    EXPECT_EQ(facts.uids.saved, uid);
    if (root) {
        EXPECT_EQ(facts.gids.real, 4322u);
        EXPECT_EQ(facts.gids.effective, 4322u);
        EXPECT_THAT(facts.groups, ElementsAre(4323u, 4324u));
        EXPECT_TRUE(facts.inGroup(4324));
        EXPECT_FALSE(facts.inGroup(0));
    }
    EXPECT_EQ(facts.executable, shell());
    EXPECT_FALSE(facts.executableReplaced);
    EXPECT_EQ(facts.program(), shell());
    EXPECT_THAT(facts.commandLine, ElementsAre("/bin/sh", "-c", "kill -STOP $$", "caller-test", "second"));
    EXPECT_GT(facts.startTime, 0u);
    EXPECT_EQ(identity.confirmed().refusal, Refusal::None);

    const Identity parent = identity.parent();
    ASSERT_TRUE(parent.facts) << parent.reason;
    EXPECT_EQ(parent.facts->pid, ::getpid());
    EXPECT_EQ(parent.facts->executable, fs::read_symlink("/proc/self/exe").string());
}

TEST(ProcessFacts, RefusesFactsThatAreNotTheReportedProcesss)
{
    StoppedChild child(selfStop());
    const pid_t pid = child.pid();

    const Identity otherUser = Identity::read(reported(pid, ::geteuid() + 1));
    EXPECT_EQ(otherUser.refusal, Refusal::UserDiffers);
    EXPECT_FALSE(otherUser.facts);

    Credentials early = reported(pid, ::geteuid());
    early.reportedAt = std::chrono::nanoseconds(0);
    EXPECT_EQ(Identity::read(early).refusal, Refusal::ProcessIdReused) << "a process that started after the report";

    EXPECT_EQ(Identity::read(reported(0, ::geteuid())).refusal, Refusal::NoProcessId);

    const Identity kept = Identity::read(reported(pid, ::geteuid()));
    ASSERT_TRUE(kept.facts) << kept.reason;
    child.end();
    const Identity gone = kept.confirmed();
    EXPECT_EQ(gone.refusal, Refusal::NoSuchProcess) << gone.reason;
    EXPECT_FALSE(gone.facts);
    EXPECT_EQ(Identity::read(reported(pid, ::geteuid())).refusal, Refusal::NoSuchProcess);
}

// The kernel's peer credentials name the process that connected; the process may then hand the
// connection to a child and run another program. The facts read when it connected stay that
// process's, and a later reading shows what the id runs now.
TEST(ProcessFacts, KeepsTheFactsOfAProcessThatForksAndExecsAfterConnecting)
{
    CallerTest::ConnectingChild connecting;
    const auto peer = Credentials::ofSocket(connecting.accepted());
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->pid, connecting.pid());
    EXPECT_EQ(peer->uid, ::geteuid());
    ASSERT_TRUE(peer->groups);
    const Credentials credentials = *peer;
    const Identity atConnect = Identity::read(credentials);
    ASSERT_TRUE(atConnect.facts) << atConnect.reason;
    EXPECT_EQ(atConnect.facts->executable, fs::read_symlink("/proc/self/exe").string());

    connecting.runShell();

    const Identity kept = atConnect.confirmed();
    ASSERT_TRUE(kept.facts) << "the same process, though it runs another program: " << kept.reason;
    EXPECT_EQ(kept.facts->executable, atConnect.facts->executable);
    const Identity now = Identity::read(credentials);
    ASSERT_TRUE(now.facts) << now.reason;
    EXPECT_EQ(now.facts->executable, shell());
    EXPECT_EQ(now.facts->startTime, atConnect.facts->startTime);
}

// A process that ended leaves its id to the next process that gets it. In a pid namespace of the
// test's own, the next id can be chosen (ns_last_pid), so that the id surely goes to another process
// of the same user: only the start time tells them apart.
TEST(ProcessFacts, RefusesTheFactsOfAProcessThatTookAnEndedProcesssId)
{
    if (!std::getenv(InPidNamespace)) {
        std::vector<std::string> unshare{"unshare"};
        if (::geteuid() != 0)
            unshare.insert(unshare.end(), {"--user", "--map-root-user"});
        unshare.insert(unshare.end(), {"--pid", "--fork", "--mount-proc"});
        auto probe = unshare;
        probe.push_back("true");
        if (const auto result = Process::run(probe); result.exitCode != 0)
            GTEST_SKIP() << "no private pid namespace here: " << result.err;
        auto rerun = unshare;
        rerun.insert(rerun.end(), {fs::read_symlink("/proc/self/exe").string(),
                                   "--gtest_filter=ProcessFacts.RefusesTheFactsOfAProcessThatTookAnEndedProcesssId"});
        Process::Options options;
        options.env[InPidNamespace] = "1";
        const auto result = Process::run(rerun, options);
        if (result.out.find("[  SKIPPED ]") != std::string::npos)
            GTEST_SKIP() << result.out;
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
        return;
    }

    auto first = std::make_unique<StoppedChild>(selfStop());
    const pid_t pid = first->pid();
    const Credentials credentials = reported(pid, ::geteuid());
    const Identity kept = Identity::read(credentials);
    ASSERT_TRUE(kept.facts) << kept.reason;
    first.reset();

    // Start times count clock ticks: the next process must start in a later one to be told apart.
    const auto tick = std::chrono::nanoseconds(std::chrono::seconds(1)) / ::sysconf(_SC_CLK_TCK);
    const auto reportTick = *credentials.reportedAt / tick;
    while (Credentials::bootClock() / tick <= reportTick) {
    }
    if (!(std::ofstream("/proc/sys/kernel/ns_last_pid") << pid - 1))
        GTEST_SKIP() << "the next process id cannot be chosen here";
    const StoppedChild second(selfStop());
    ASSERT_EQ(second.pid(), pid) << "the id went elsewhere";

    const Identity afterReuse = Identity::read(credentials);
    EXPECT_EQ(afterReuse.refusal, Refusal::ProcessIdReused) << afterReuse.reason;
    EXPECT_FALSE(afterReuse.facts);
    const Identity keptAfterReuse = kept.confirmed();
    EXPECT_EQ(keptAfterReuse.refusal, Refusal::ProcessIdReused) << keptAfterReuse.reason;
    EXPECT_FALSE(keptAfterReuse.facts);
}

// A script runs as its interpreter; only a rule that asks for it names it by its script, and only
// when the command line is what the kernel makes of that script's "#!" line.
TEST(ProcessFacts, NamesAScriptByItsScriptOnlyWhenAskedAndWhenTheKernelRanIt)
{
    const TempDir folder("caller-script");
    const auto script = [&](const std::string &name, const std::string &line) {
        return folder.write(name, line + "\nkill -STOP $$\n", fs::perms(0755)).string();
    };
    const std::string plain = script("plain", "#!/bin/sh");
    const std::string withArgument = script("with-argument", "#!/bin/sh -e");
    const std::string byEnv = script("by-env", "#!/usr/bin/env sh");
    const std::string forBash = script("for-bash", "#!/bin/bash");
    const std::string noLine = script("no-line", "# no interpreter line");
    struct Case {
        const char *what;
        std::vector<std::string> argv;
        std::string program;
    };
    const std::vector<Case> cases = {
        {"a script run by the kernel", {plain, "argument"}, plain},
        {"its interpreter's argument", {withArgument}, withArgument},
        {"an interpreter found by env", {byEnv}, byEnv},
        {"a script for another interpreter", {"/bin/sh", forBash}, shell()},
        {"a file without an interpreter line", {"/bin/sh", noLine}, shell()},
        {"a script named after the interpreter's options", {"/bin/sh", "-e", plain}, shell()},
    };
    for (const Case &test : cases) {
        const StoppedChild child(test.argv);
        const Identity identity = Identity::read(reported(child.pid(), ::geteuid()));
        ASSERT_TRUE(identity.facts) << test.what << ": " << identity.reason;
        EXPECT_EQ(identity.facts->executable, shell()) << test.what;
        EXPECT_EQ(identity.facts->program(), shell()) << test.what;
        EXPECT_EQ(identity.facts->program(Scripts::ByScriptArgument), test.program) << test.what;
    }
}

// An upgrade replaces a running program's file: the process still runs the old one, whose path the
// kernel marks " (deleted)". A program whose path ends so without being replaced keeps its path.
TEST(ProcessFacts, ReadsAProgramReplacedOnDiskAsItsPath)
{
    const TempDir folder("caller-replaced");
    struct Case {
        const char *what;
        std::string path;
        bool replace;
    };
    const std::vector<Case> cases = {
        {"replaced while it runs", (folder / "app").string(), true},
        {"named like a deleted file", (folder / "app (deleted)").string(), false},
    };
    for (const Case &test : cases) {
        fs::copy_file(shell(), test.path);
        const StoppedChild child({test.path, "-c", "kill -STOP $$"});
        if (test.replace) {
            fs::copy_file(shell(), test.path + ".new");
            fs::rename(test.path + ".new", test.path);
        }
        const Identity identity = Identity::read(reported(child.pid(), ::geteuid()));
        ASSERT_TRUE(identity.facts) << test.what << ": " << identity.reason;
        EXPECT_EQ(identity.facts->executable, test.path) << test.what;
        EXPECT_EQ(identity.facts->executableReplaced, test.replace) << test.what;
        EXPECT_EQ(identity.facts->program(), test.path) << test.what;
    }
}
