/*
 * Starts real child processes through the spawner and judges them by what they print and how they
 * exit. SpawnedChild gives the child a pipe for its output and runs a set-up in it that takes
 * values from the ChildIPC, while the test sends the same values through ProcessSetup; both sides
 * must keep the same order. Environment and arguments follow, then exec, and finish() collects the
 * output and reaps the child. Other tests cover the shared ownership in FileDescriptor and a
 * launch whose arguments come from Firejail.
 */
#include "Core/ProcessSpawner.h"
#include "Core/ChildIPC.h"
#include "Core/FileDescriptor.h"
#include "Core/Firejail.h"
#include "Core/ProcessSetup.h"
#include "CoreTestSupport.h"
#include "support/runtime/RuntimeRoot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace Core;

namespace {

/// A child's output through a pipe the child gets as its standard output and error, and its exit.
struct ChildRun {
    std::string output;
    int exitCode = -1;

    // Matches a whole line: the newline put in front lets the first line match too, and the one
    // behind keeps "nice:5" from matching "nice:55".
    bool has(const std::string &line) const { return ("\n" + output).find("\n" + line + "\n") != std::string::npos; }
};

class SpawnedChild {
public:
    SpawnedChild()
    {
        // Close-on-exec keeps these two descriptor numbers out of the executed program, which
        // writes through its standard output and error instead. The check is an EXPECT because a
        // fatal assertion cannot return from a constructor.
        EXPECT_EQ(::pipe2(m_pipe, O_CLOEXEC), 0);
        spawner = std::make_unique<ProcessSpawner>();
    }
    ~SpawnedChild()
    {
        // Closes what finish() has not closed already; a test that stops at a failed assertion may
        // leave both ends open.
        for (int fd : m_pipe) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    /// Spawns with a set-up that takes the output descriptors first, then whatever `more` applies.
    pid_t spawn(void (*more)(ChildIPC &) = nullptr)
    {
        // Stored before spawning because the set-up reads it through `this`. It is a plain
        // function pointer, so a test's set-up cannot capture anything and gets its values from
        // the ChildIPC.
        m_more = more;
        pid = spawner->spawn([this](ChildIPC &ipc) {
            ProcessSetup::applyOutputFds(ipc);
            if (m_more)
                m_more(ipc);
        });
        // Has to be the first thing sent, as applyOutputFds is the first thing the set-up reads.
        // One pipe end serves as both output and error, so error messages land in the same text as
        // the report.
        ProcessSetup(spawner.get()).sendOutputFds(m_pipe[1], m_pipe[1]);
        return pid;
    }

    /// Closes the spawner (ending a child that still waits) and collects the output and exit.
    ChildRun finish()
    {
        // Comes first because a child still waiting for data ends only when the spawner goes. The
        // parent's write end must be closed as well, or the read loop below would never see the
        // end of the output.
        spawner.reset();
        ::close(m_pipe[1]);
        // Keeps the destructor from closing the same number again.
        m_pipe[1] = -1;
        ChildRun run;
        char buffer[4096];
        // Reads to the end before waiting for the exit, since a child blocked on a full pipe could
        // not finish.
        for (ssize_t got; (got = ::read(m_pipe[0], buffer, sizeof buffer)) > 0;)
            run.output.append(buffer, std::size_t(got));
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child killed by a signal is reported the way shells do it, for example 137 for
        // SIGKILL, which is 128 + 9.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return run;
    }

    std::unique_ptr<ProcessSpawner> spawner;
    pid_t pid = -1;

private:
    int m_pipe[2] = {-1, -1};
    void (*m_more)(ChildIPC &) = nullptr;
};

QList<QByteArray> repeated(int count, const QByteArray &item)
{
    QList<QByteArray> list;
    for (int i = 0; i < count; ++i)
        list << item;
    return list;
}

// Gives each variable a name of its own, V0=x, V1=x and so on, so the count is not reduced by
// duplicates.
QList<QByteArray> environmentOf(int count)
{
    QList<QByteArray> environment;
    for (int i = 0; i < count; ++i)
        environment << "V" + QByteArray::number(i) + "=x";
    return environment;
}

} // namespace

TEST(ProcessSpawner, ChildGetsExactlyTheSentEnvironmentAndArgumentsWithDescriptorZeroClosed)
{
    SpawnedChild child;
    ASSERT_GT(child.spawn(), 0);
    child.spawner->setEnvironment({"ONLY=this", "EMPTY=", "SPACED=a b"});
    // The trailing empty argument and the one with a space must each arrive as one separate entry.
    child.spawner->setArguments({LW_CORE_TEST_HELPER, "report", "two words", ""});
    ASSERT_TRUE(child.spawner->exec());
    const ChildRun run = child.finish();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::istringstream in(run.output);
    std::vector<std::string> args, env;
    // The report has one item per line with a four-letter tag in front. A bare "arg:" yields an
    // empty string, which is how the empty argument is seen to arrive.
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("arg:"))
            args.push_back(line.substr(4));
        else if (line.starts_with("env:"))
            env.push_back(line.substr(4));
    }
    EXPECT_EQ(args, (std::vector<std::string>{LW_CORE_TEST_HELPER, "report", "two words", ""}));
    EXPECT_EQ(env, (std::vector<std::string>{"ONLY=this", "EMPTY=", "SPACED=a b"}));
    EXPECT_TRUE(run.has("fd0:closed")) << run.output;
}

TEST(ProcessSpawner, SpawnerDestroyedBeforeExecEndsTheChildWithStatusOne)
{
    SpawnedChild child;
    ASSERT_GT(child.spawn(), 0);
    // Nothing has been sent after the output descriptors, so the child is waiting for the count of
    // variables when the spawner is destroyed and ends with its own message.
    const ChildRun run = child.finish();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, "Coudn't read number of variables\n");
}

TEST(ProcessSpawner, ChildRefusesWhatItsFixedBuffersCannotHold)
{
    // Each case sits right at a limit or leaves out something required. "A=" and 8190 letters make
    // 8192 bytes in one variable, and 128 short variables stay far below that size, so the two
    // limits are met separately.
    const struct {
        const char *name;
        QList<QByteArray> environment;
        QList<QByteArray> arguments;
        std::string message;
    } cases[] = {
        {"128 variables", environmentOf(128), {"true"}, "Buffer not large enough to read the variables\n"},
        {"8192 bytes of variables", {"A=" + QByteArray(8190, 'x')}, {"true"}, "Buffer too small\n"},
        {"64 arguments", {}, repeated(64, "true"), "Buffer not large enough to read the variables\n"},
        {"no arguments", {}, {}, "No arguments given to child process\n"},
        {"no program", {}, {"/nonexistent/program"}, "exec failed\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SpawnedChild child;
        ASSERT_GT(child.spawn(), 0);
        child.spawner->setEnvironment(c.environment);
        child.spawner->setArguments(c.arguments);
        // The result is not checked here, because the verdict is the child's message and exit
        // status.
        child.spawner->exec();
        const ChildRun run = child.finish();
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.output, c.message);
    }
    // One variable fewer than the refused 128 must go through, which pins the limit from the other
    // side.
    SpawnedChild fits;
    fits.spawn();
    fits.spawner->setEnvironment(environmentOf(127));
    fits.spawner->setArguments({LW_CORE_TEST_HELPER});
    fits.spawner->exec();
    EXPECT_EQ(fits.finish().exitCode, 0);
}

TEST(ProcessSpawner, ChildAppliesItsGroupPriorityAndCpuLimit)
{
    SpawnedChild child;
    const pid_t pid = child.spawn([](ChildIPC &ipc) {
        // No value is sent for this step. The priority and the CPU limit are then read in the
        // order in which the parent sends them below.
        ProcessSetup::applyIdsAndGroup(ipc);
        if (!ProcessSetup::applyPriority(ipc) || !ProcessSetup::applyCpuLimit(ipc))
            ChildIPC::fatal("set-up failed\n");
    });
    ProcessSetup setup(child.spawner.get());
    ASSERT_TRUE(setup.sendPriority(5));
    ASSERT_TRUE(setup.sendCpuLimit(10));
    child.spawner->setArguments({LW_CORE_TEST_HELPER});
    child.spawner->exec();
    const ChildRun run = child.finish();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The limit of 10 arrives as the soft limit, with a hard limit of 12 two seconds above it.
    EXPECT_TRUE(run.has("cpu:10 12")) << run.output;
    EXPECT_TRUE(run.has("nice:5")) << run.output;
    // The process group equals the pid, so the child leads a group of its own and a signal to that
    // group reaches its descendants but not the test.
    EXPECT_TRUE(run.has("pgid:" + std::to_string(pid) + " pid:" + std::to_string(pid))) << run.output;
}

TEST(ProcessSpawner, NoLimitsKeepTheChildsOwn)
{
    SpawnedChild child;
    child.spawn([](ChildIPC &ipc) {
        if (!ProcessSetup::applyPriority(ipc) || !ProcessSetup::applyCpuLimit(ipc))
            ChildIPC::fatal("set-up failed\n");
    });
    ProcessSetup setup(child.spawner.get());
    // Both values are sent even though they ask for nothing, because the child reads both. Nice 0
    // and -1 for no limit are then what it inherits, so the test itself has to run with those.
    setup.sendPriority(0);
    setup.sendCpuLimit(-1);
    child.spawner->setArguments({LW_CORE_TEST_HELPER});
    child.spawner->exec();
    const ChildRun run = child.finish();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.has("cpu:-1 -1")) << run.output;
    EXPECT_TRUE(run.has("nice:0")) << run.output;
}

TEST(ProcessSpawner, OomScoreGoesIntoThePrefixsOwnProcFolder)
{
    TestSupport::RuntimeRoot root;
    SpawnedChild child;
    const pid_t pid = child.spawn([](ChildIPC &ipc) {
        if (!ProcessSetup::applyOomScore(ipc))
            ChildIPC::fatal("no OOM score\n");
        ProcessSetup::applyJournalOutput(ipc);
    });
    ProcessSetup setup(child.spawner.get());
    ASSERT_TRUE(setup.sendOomScore(pid, 300));
    // 255 characters are the longest identifier that goes through; the next test sends 256 and
    // sees the child end.
    ASSERT_TRUE(setup.sendJournalIdentifier(QString(255, QLatin1Char('j'))));
    child.spawner->setArguments({"true"});
    child.spawner->exec();
    const ChildRun run = child.finish();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(root.read("proc/" + std::to_string(pid) + "/oom_score_adj"), "300");
}

TEST(ProcessSpawner, OverlongJournalIdentifierEndsTheChild)
{
    SpawnedChild child;
    child.spawn([](ChildIPC &ipc) { ProcessSetup::applyJournalOutput(ipc); });
    ProcessSetup(child.spawner.get()).sendJournalIdentifier(QString(256, QLatin1Char('j')));
    child.spawner->setArguments({"true"});
    child.spawner->exec();
    const ChildRun run = child.finish();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, "Buffer too small\n");
}

TEST(ProcessSpawner, ParentSurvivesAChildThatEndedDuringItsSetUp)
{
    SpawnedChild child;
    const pid_t pid = child.spawn([](ChildIPC &) { ChildIPC::fatal("gone\n"); });
    int status = 0;
    // Makes certain that the child is gone before anything more is sent, so exec() has to cope
    // with a pipe that nobody reads. That must be reported as false and must not end the test by
    // SIGPIPE.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // 60 arguments stay under the limit on their number, yet amount to 60000 bytes.
    child.spawner->setArguments(repeated(60, QByteArray(1000, 'x')));
    EXPECT_FALSE(child.spawner->exec());
}

TEST(FileDescriptor, CopiesShareOneDuplicateClosedWithTheLastAndTheOriginalStaysOpen)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    int duplicate = -1;
    {
        FileDescriptor first(fds[0]);
        duplicate = first.fd();
        ASSERT_GE(duplicate, 0);
        EXPECT_NE(duplicate, fds[0]);
        {
            const FileDescriptor second = first;
            EXPECT_EQ(second.fd(), duplicate);
        }
        // The copy is gone by now, but the first object still holds the duplicate, so it has to be
        // open.
        EXPECT_NE(::fcntl(duplicate, F_GETFD), -1);
    }
    // F_GETFD fails on a closed number, which shows that the last owner closed the duplicate. The
    // descriptor passed in stays the caller's to close.
    EXPECT_EQ(::fcntl(duplicate, F_GETFD), -1);
    EXPECT_NE(::fcntl(fds[0], F_GETFD), -1);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(ProcessSpawner, SandboxedLaunchRunsTheProgramThroughFirejailUnderThePrefix)
{
    TestSupport::RuntimeRoot root;
    const auto record = root.path() / "firejail.jsonl";
    root.installFirejail(record);
    std::filesystem::create_directories(root("/usr/bin"));
    std::filesystem::copy_file(LW_CORE_TEST_HELPER, root("/usr/bin/lw-probe"));
    root.write("etc/kestjail/permissions/Base.permission", "");

    Firejail firejail;
    firejail.setOrganizationName("org");
    firejail.setApplicationName("app");
    // The program is given by its path inside the root. The probe's own report further down shows
    // it started from under the root, so the prefix is added on the way.
    const auto [argv, error] = firejail.computeArgv({"/usr/bin/lw-probe", "report", "two words"}, {"Base"});
    ASSERT_FALSE(error.isError()) << error.message().toStdString();
    EXPECT_EQ(argv.first().toStdString(), root.path().string() + "/usr/bin/firejail");

    SpawnedChild child;
    ASSERT_GT(child.spawn(), 0);
    child.spawner->setEnvironment({"PATH=/usr/bin:/bin"});
    child.spawner->setArguments(argv);
    ASSERT_TRUE(child.spawner->exec());
    const ChildRun run = child.finish();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.has("arg:" + root.path().string() + "/usr/bin/lw-probe")) << run.output;
    EXPECT_TRUE(run.has("arg:two words")) << run.output;
    EXPECT_EQ(TestSupport::RuntimeRoot::firejailRuns(record), std::vector<std::vector<std::string>>{toStd(argv)});
}
