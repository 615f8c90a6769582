/*
 * Checks how the store starts, restarts and refuses applications when a runtime manager really
 * launches them. A test calls the store over the session bus and then looks for the results:
 * record files named after pids, the output of a scripted application, and the store's log. The
 * fake package manager's pending list and upgrade signal steer when a restart may go ahead. The
 * front end's identity and the runtime manager have to be ready before the store program starts,
 * which SetUp sees to.
 */
#include "core/tests/FakePkm.h"

#include "MarketDBusInterface.h"

#include "support/BusNames.h"
#include "support/Process.h"
#include "support/StandIn.h"
#include "support/WaitFor.h"
#include "support/launchwright/LaunchwrightFixture.h"

#include <QCoreApplication>
#include <cstring>
#include <fstream>
#include <set>
#include <signal.h>
#include <sstream>
#include <sys/xattr.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

constexpr const char *Viewer = "ru.example.viewer";
constexpr const char *Caller = "ru.example.caller";

/// An installed program: the package manager marks each with its application id.
void markApplication(const fs::path &program, const std::string &applicationId)
{
    // The attribute holds exactly the id's bytes, with no terminating NUL. ASSERT_EQ returns from
    // the function, so this helper has to stay void.
    ASSERT_EQ(::setxattr(program.c_str(), "security.appid", applicationId.data(), applicationId.size(), 0), 0)
        << std::strerror(errno);
}

/// The store program over the real runtime manager; the package manager is scripted, so that an
/// upgrade can be pending or done when a test says. The identification service names this process
/// as the store front end.
class StoreWithRuntimeManagerTest : public LaunchwrightTest {
protected:
    static void SetUpTestSuite()
    {
        // The fixture watches the runtime manager through Qt's bus connections, which want an
        // application object first.
        static int argc = 1;
        // QCoreApplication keeps references to argc and argv, so they are static and live as long
        // as it does. An instance made earlier in the same process is reused, since Qt allows only
        // one.
        static char name[] = "store-with-runtime-manager";
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        LaunchwrightTest::SetUpTestSuite();
    }

    void SetUp() override
    {
        app(Viewer);
        const fs::path frontEnd = root("/usr/bin/front-end");
        root.write("usr/bin/front-end", "#!/bin/sh\n");
        markApplication(frontEnd, Daemon::Market::DBusInterface::FrontEndApplicationId);
        // Only this process is listed, so the applications launched in the tests don't pass for
        // the front end.
        identify = std::make_unique<TestSupport::StandIn>(
            "appidentify-standin", sessionAddress(), "ru.zyl.am",
            R"({"identities": [{"runningExecutable": ")" + fs::read_symlink("/proc/self/exe").string() +
                R"(", "executablePath": ")" + frontEnd.string() + R"("}]})");
        // The runtime manager comes up before the store, and the store must own its bus name
        // before the test body makes its first call.
        ASSERT_TRUE(startLaunchwright()) << log();
        store = std::make_unique<TestSupport::Process>(std::vector<std::string>{RUVIVIRI_DAEMON_PROGRAM},
                                                       TestSupport::ProcessOptions(), storeLog.string(),
                                                       storeLog.string());
        ASSERT_TRUE(TestSupport::waitForNameOwner(sessionAddress(), "ru.zyl.Market")) << storeOutput();
    }

    std::string storeOutput() const
    {
        std::ifstream in(storeLog);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // An error reply from the store is thrown as sdbus::Error, so callers wrap this in a throw
    // assertion. A reply's content is ignored.
    void callStore(const std::string &method, const std::string &applicationId = Viewer)
    {
        market->callMethod(method).onInterface("ru.zyl.Market").withArguments(applicationId);
    }

    /// The pids of the viewer's instances still alive, from the records each one leaves.
    std::set<int> runningViewers() const
    {
        // A record "1234.rec" stands for pid 1234. Other files in the directory are skipped, as
        // their names needn't be numbers. Signal 0 delivers nothing and only tests whether the
        // process exists, which drops the records of ended instances.
        std::set<int> pids;
        for (const auto &entry : fs::directory_iterator(records)) {
            if (entry.path().extension() != ".rec")
                continue;
            const int pid = std::stoi(entry.path().stem().string());
            if (::kill(pid, 0) == 0)
                pids.insert(pid);
        }
        return pids;
    }

    // Returns the pid once exactly one viewer runs and it isn't in besides, or 0 when the wait
    // runs out. With besides {40}, the sets {40, 57} and {40} keep it waiting, and {57} gives 57.
    int waitForOneViewer(const std::set<int> &besides = {})
    {
        int found = 0;
        TestSupport::waitFor([&] {
            const auto pids = runningViewers();
            if (pids.size() != 1 || besides.count(*pids.begin()))
                return false;
            found = *pids.begin();
            return true;
        });
        return found;
    }

    std::unique_ptr<TestSupport::StandIn> identify;
    StoreTests::FakePkm pkm{std::vector<PackageRecord>{{{"general.id", Viewer}, {"general.version", "1.0-1"}}}};
    const fs::path storeLog = root("/store.log");
    std::unique_ptr<TestSupport::Process> store;
    // Opened while the fixture is constructed, which is before SetUp, so the session bus must be
    // up by then. The proxy refers to the connection and is declared after it, so it is destroyed
    // first.
    std::unique_ptr<sdbus::IConnection> connection = sdbus::createSessionBusConnection();
    std::unique_ptr<sdbus::IProxy> market = sdbus::createProxy(*connection, "ru.zyl.Market", "/ru/zyl/Market");
};

TEST_F(StoreWithRuntimeManagerTest, StartLaunchesTheApplicationAndRestartAfterAnUpgradeRunsItAnew)
{
    ASSERT_NO_THROW(callStore("Start")) << storeOutput() << log();
    const int first = waitForOneViewer();
    ASSERT_NE(first, 0) << storeOutput() << log();

    // Nothing is pending here, so the restart needn't wait for an upgrade.
    pkm.emitPackageUpgraded({{"general.id", Viewer}, {"general.version", "2.0-1"}});
    ASSERT_NO_THROW(callStore("Restart")) << storeOutput();
    const int second = waitForOneViewer({first});
    EXPECT_NE(second, 0) << storeOutput() << log();
    // A new pid alone would not show that the old instance ended; this does.
    EXPECT_EQ(::kill(first, 0), -1);
}

TEST_F(StoreWithRuntimeManagerTest, RestartWithAPendingUpgradeStartsTheApplicationOnceTheUpgradeIsDone)
{
    ASSERT_NO_THROW(callStore("Start")) << storeOutput() << log();
    const int first = waitForOneViewer();
    ASSERT_NE(first, 0) << storeOutput() << log();

    // Set before Restart, so the store finds the upgrade pending when it handles the call.
    pkm.setPendingUpgrades({Viewer});
    ASSERT_NO_THROW(callStore("Restart")) << storeOutput();
    // The running instance must end first. The half-second wait after it is expected to fail: it
    // gives a premature start time to show itself.
    ASSERT_TRUE(TestSupport::waitFor([&] { return runningViewers().empty(); })) << storeOutput() << log();
    // The application's end alone must not start it again while the package is not upgraded yet.
    EXPECT_FALSE(TestSupport::waitFor([&] { return !runningViewers().empty(); }, std::chrono::milliseconds(500)))
        << storeOutput();

    // The list is emptied before the signal, so a store that asks again on hearing it finds
    // nothing pending.
    pkm.setPendingUpgrades({});
    pkm.emitPackageUpgraded({{"general.id", Viewer}, {"general.version", "2.0-1"}});
    EXPECT_NE(waitForOneViewer({first}), 0) << storeOutput() << log();
}

TEST_F(StoreWithRuntimeManagerTest, ALaunchedApplicationIsRefusedAllButRestartingItself)
{
    // The application's program is gdbus, marked as the package manager marks an installed one, so
    // the identification service names it from its process alone.
    const auto gdbus = TestSupport::Process::run({"sh", "-c", "readlink -f \"$(command -v gdbus)\""}).out;
    const fs::path program = root("/usr/bin/" + std::string(Caller));
    fs::copy_file(gdbus.substr(0, gdbus.find('\n')), program);
    markApplication(program, Caller);
    // It lies among the records, but its extension keeps runningViewers from reading the name as a
    // pid.
    const fs::path out = records / "caller.out";
    const std::string store = program.string() + " call --address " + sessionAddress() +
                              " --dest ru.zyl.Market --object-path /ru/zyl/Market --method ru.zyl.Market.";
    // Its first run asks for everything and finally for its own restart; the run that follows
    // only says that it came.
    script(Caller, "out=" + out.string() + "\n" +
                       "if [ -e $out ]; then echo started again >>$out; exit 0; fi\n"
                       "for call in 'Start " +
                       Viewer + "' 'Restart " + Viewer + "' 'Install /tmp/any.rpm' 'Remove " + Viewer +
                       "'; do\n"
                       "  set -- $call\n"
                       "  " +
                       store +
                       "$1 \"$2\" >>$out 2>&1\n"
                       "done\n"
                       "echo refused >>$out\n" +
                       store + "Restart " + Caller +
                       " >>$out 2>&1\n"
                       "exec tail -f /dev/null\n");
    ASSERT_NO_THROW(callStore("Start", Caller)) << storeOutput() << log();

    ASSERT_TRUE(TestSupport::waitFor([&] { return readFile(out).find("started again") != std::string::npos; }))
        << readFile(out) << storeOutput() << log();
    const std::string said = readFile(out);
    const std::string refusal = "GDBus.Error:org.freedesktop.DBus.Error.AccessDenied: Client not allowed to call ";
    // The newline after the method's name makes the match end with it.
    for (const char *method : {"Start", "Restart", "Install", "Remove"})
        EXPECT_NE(said.find(refusal + method + "\n"), std::string::npos) << method << " in:\n" << said;
    // The search begins at the "refused" line, so it sees only the answer to the application's own
    // restart.
    EXPECT_EQ(said.find(refusal, said.find("refused")), std::string::npos) << said;
    // The refusals must also have had no effect: no viewer was launched and the package manager
    // was asked for nothing.
    EXPECT_TRUE(runningViewers().empty());
    EXPECT_TRUE(pkm.received().empty());
}

TEST_F(StoreWithRuntimeManagerTest, CallerTextReachesTheLogAsOneEscapedBoundedLine)
{
    // A line break followed by a fake error entry, a terminal control sequence, and 1,048,576
    // letters to test the length limit.
    const std::string forged = "ru.example.x\n[E] forged\x1b[2J" + std::string(1 << 20, 'a');
    EXPECT_THROW(callStore("Start", forged), sdbus::Error);
    auto hooks = sdbus::createProxy(*connection, "ru.zyl.Market", "/ru/zyl/PKM/Hooks");
    hooks->callMethod("OnRemove").onInterface("ru.zyl.PKM.Hooks").withArguments(forged);

    const std::string output = storeOutput();
    std::istringstream lines(output);
    int shown = 0;
    for (std::string line; std::getline(lines, line);) {
        // If the line break got through as it is, the forged text would begin a log line of its
        // own.
        EXPECT_EQ(line.rfind("[E] forged", 0), std::string::npos) << line;
        EXPECT_LE(line.size(), 512u) << line.substr(0, 512);
        // Counts lines that hold the line break and the escape character as the visible text \x0a
        // and \x1b, with the start of the long run after them.
        shown += line.find("ru.example.x\\x0a[E] forged\\x1b[2Jaaa") != std::string::npos;
    }
    // The failed start and the refused clean-up name it at least.
    EXPECT_GE(shown, 2) << output;
    // Less than 8 KiB for the whole log, though each call carried over a mebibyte of text.
    EXPECT_LT(output.size(), 8192u);
}

} // namespace
