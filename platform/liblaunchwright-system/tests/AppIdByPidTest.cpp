/*
 * Checks the pid lookup against real child processes with chosen environments and against table
 * files in a temporary directory. Each test goes through appIdOf(), which also verifies that the
 * buffer's bounds are kept and that a failed lookup leaves an empty text. The fixture gives the
 * table variable no value, so the process environment decides unless a test names a table.
 */
#include "launchwright-system/lw_control.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

// A sleeping process started with exactly the given environment.
class Sleeper {
public:
    explicit Sleeper(std::vector<std::string> environment)
        : m_environment(std::move(environment))
    {
        std::vector<char *> envp;
        // The pointers lead into m_environment, which must stay unchanged until the spawn; a null
        // pointer ends the array.
        for (auto &entry : m_environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        char program[] = "/bin/sleep";
        char seconds[] = "60";
        char *argv[] = {program, seconds, nullptr};
        if (posix_spawn(&m_pid, program, nullptr, nullptr, argv, envp.data()) != 0)
            throw std::runtime_error("cannot start /bin/sleep");
        waitUntilExecuted();
    }
    // A copy would hold the same pid, and both objects would kill and reap it.
    Sleeper(const Sleeper &) = delete;
    Sleeper &operator=(const Sleeper &) = delete;
    ~Sleeper() { end(); }

    // Waiting reaps the child, so its /proc entry is gone on return. The pid then becomes -1,
    // which makes a second call, such as the destructor's, do nothing.
    void end()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    pid_t pid() const { return m_pid; }

private:
    // posix_spawn may return while the kernel still sets up the new program; its arguments and
    // environment show in /proc together, once that is done.
    void waitUntilExecuted() const
    {
        const auto cmdline = "/proc/" + std::to_string(m_pid) + "/cmdline";
        // A steady clock keeps the ten-second limit unaffected by changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            // Reopened on each round, so each check reads the file anew. An empty command line
            // gives end of file at once; a first byte shows that the program is in place.
            std::ifstream in(cmdline);
            if (in.peek() != std::ifstream::traits_type::eof())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        throw std::runtime_error("/bin/sleep did not start");
    }

    std::vector<std::string> m_environment;
    // Stays -1 while there is no child to end.
    pid_t m_pid = -1;
};

std::optional<std::string> appIdOf(int pid, std::size_t size = 128)
{
    // The extra byte is a marker: with size 16, a write to index 16 would replace its X. It also
    // gives size 0 a real buffer to pass.
    std::vector<char> buffer(size + 1, 'X');
    const bool found = lw_control_get_app_id_by_pid(pid, buffer.data(), size);
    EXPECT_EQ(buffer[size], 'X') << "written past the buffer";
    if (!found) {
        // With size 0 not even a NUL may be written, so there is no text to check.
        if (size > 0) {
            EXPECT_EQ(buffer[0], '\0');
        }
        return std::nullopt;
    }
    return std::string(buffer.data());
}

class AppIdByPid : public testing::Test {
protected:
    // Lives as long as each test, since a table named in the surrounding environment would be
    // asked before /proc.
    TestSupport::ScopedEnv noTable{"LAUNCHWRIGHT_APP_ID_TABLE", std::nullopt};
};

// The cases show that the last of two entries wins, that names merely containing the variable's
// name do not match, and that an empty value counts as no application.
TEST_F(AppIdByPid, NamesTheApplicationFromTheProcessEnvironment)
{
    struct Case {
        std::vector<std::string> environment;
        std::optional<std::string> expected;
    } cases[] = {
        {{"HOME=/", "TALVOR_APP_ID=org.example.app", "TALVOR_APP_INSTANCE_ID=org.example.app.instance_1"},
         "org.example.app"},
        {{"TALVOR_APP_ID=inherited.from.parent", "PATH=/bin", "TALVOR_APP_ID=org.example.launched"},
         "org.example.launched"},
        {{"TALVOR_APP_IDENTITY=org.example.app", "XTALVOR_APP_ID=org.example.app"}, std::nullopt},
        {{"TALVOR_APP_ID="}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.environment));
        Sleeper process(c.environment);
        EXPECT_EQ(appIdOf(process.pid()), c.expected);
    }
}

// The unnamed process has three table lines: the first has a third field and is skipped, the
// second wins, and the third comes too late. The tab in the named process's line shows that any
// whitespace separates the fields.
TEST_F(AppIdByPid, TableComesBeforeTheEnvironment)
{
    Sleeper named({"TALVOR_APP_ID=org.example.env"});
    Sleeper unnamed({});
    TestSupport::TempDir dir("launchwright-system-test");
    const auto table =
        dir.write("table", "# pid app\n\n" + std::to_string(unnamed.pid()) + " org.example.one extra\n" +
                               std::to_string(unnamed.pid()) + " org.example.unnamed\n" + std::to_string(named.pid()) +
                               "\torg.example.table\n" + std::to_string(unnamed.pid()) + " org.example.later\n" +
                               "4194305 org.example.elsewhere\n"); // above any pid_max
    TestSupport::ScopedEnv env("LAUNCHWRIGHT_APP_ID_TABLE", table.string());

    EXPECT_EQ(appIdOf(named.pid()), "org.example.table");
    EXPECT_EQ(appIdOf(unnamed.pid()), "org.example.unnamed");
    // A table line is enough by itself; the pid need not belong to a running process.
    EXPECT_EQ(appIdOf(4194305), "org.example.elsewhere");

    // A table that cannot be opened yields no lines, so the lookup moves on to the process
    // environment.
    TestSupport::ScopedEnv missingTable("LAUNCHWRIGHT_APP_ID_TABLE", (dir / "missing").string());
    EXPECT_EQ(appIdOf(named.pid()), "org.example.env");
    EXPECT_EQ(appIdOf(unnamed.pid()), std::nullopt);
}

TEST_F(AppIdByPid, NeverWritesPastTheBufferNorCutsTheIdShort)
{
    Sleeper process({"TALVOR_APP_ID=org.example.app"}); // 15 bytes and the NUL
    EXPECT_EQ(appIdOf(process.pid(), 16), "org.example.app");
    // Room for the id but not for its NUL is already too little.
    EXPECT_EQ(appIdOf(process.pid(), 15), std::nullopt);
    EXPECT_EQ(appIdOf(process.pid(), 1), std::nullopt);
    EXPECT_EQ(appIdOf(process.pid(), 0), std::nullopt);
    // Called directly, because appIdOf() passes a buffer of its own.
    EXPECT_FALSE(lw_control_get_app_id_by_pid(process.pid(), nullptr, 128));
}

TEST_F(AppIdByPid, UnknownProcessesHaveNoApplication)
{
    Sleeper ended({"TALVOR_APP_ID=org.example.app"});
    // Copied now, because end() resets the stored pid to -1.
    const pid_t pid = ended.pid();
    // Proves that the id could be found while the process ran, so the later nullopt comes from its
    // end.
    ASSERT_EQ(appIdOf(pid), "org.example.app");
    ended.end();
    EXPECT_EQ(appIdOf(pid), std::nullopt);
    EXPECT_EQ(appIdOf(0), std::nullopt);
    EXPECT_EQ(appIdOf(-1), std::nullopt);
}

} // namespace
