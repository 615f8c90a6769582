/*
 * Runs the daemon and the journal as child processes and checks what clients see over the bus
 * together with the files in the state directory. SetUp prepares the mounts, the bus and the
 * journal, but leaves startDaemon to each test, so that state files can be laid out first. Calling
 * startDaemon again acts as a restart, because the files and the bus stay in place. The tests of
 * interrupted saves let strace kill the daemon at a chosen system call.
 */
#include "JournalBus.h"
#include "support/OverlayMounts.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

// Has to match WhitelistStorage's default directory, which main leaves unchanged.
const fs::path StateDir = "/var/lib/deviceportgate";
constexpr const char *Service = "ru.talvoros.DevicePortgate1";
constexpr const char *Interface = "ru.talvoros.DevicePortgate1.UsbManager";
// Only the usb list's events are configured, so the other two lists add nothing to the ids that
// the tests compare.
const std::string JournalConfig = "[General]\nMode=enforcing\nLog-size=131072\n"
                                  "[usb-whitelist-changed]\nEnabled=true\nUsers=*\n"
                                  "[usb-whitelist-activated]\nEnabled=true\nUsers=*\n"
                                  "[usb-whitelist-deactivated]\nEnabled=true\nUsers=*\n";

// A file that cannot be opened reads as an empty string, which lets waitFor poll a file that is
// not there yet.
std::string readFile(const fs::path &path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A TracerPid of 0 means that no tracer is attached to that thread. strace takes over a running
// process thread by thread, and the save runs on whichever thread serves the bus, so a kill is
// sure to be injected only when all of them are traced.
bool everyThreadTraced(pid_t pid)
{
    for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
        if (readFile(task.path() / "status").find("TracerPid:\t0\n") != std::string::npos)
            return false;
    return true;
}

} // namespace

/// The daemon and the real journal on a private system bus, with the state folder on an overlay.
class DevicePortgateDaemon : public testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "the daemon's tests need root for a private mount namespace";
        if (const auto refused = mounts.overlay({"/var/lib"}); !refused.empty())
            GTEST_SKIP() << "the daemon's tests need a private mount namespace; refused: " << refused;
        // Made after the mount, so that it lands on the overlay and not in the machine's own
        // /var/lib.
        fs::create_directories(StateDir);
        bus = std::make_unique<AuditrelaydTest::JournalBus>();
        // Callers running as nobody must reach the socket.
        fs::permissions(fs::path(bus->address().substr(std::string("unix:path=").size())).parent_path(),
                        fs::perms(0755));
        std::ofstream(scratch / "auditrelayd.conf") << JournalConfig;
        startJournal();
    }

    void startJournal()
    {
        journal = std::make_unique<Process>(
            std::vector<std::string>{AUDITRELAYD_PROGRAM, "-c", (scratch / "auditrelayd.conf").string(), "-f",
                                     (scratch / "journal.log").string()},
            ProcessOptions{}, (scratch / "journal.out").string(), (scratch / "journal.out").string());
        // The daemon reports to the journal while it starts, so the journal must own its name
        // before any test starts the daemon.
        ASSERT_TRUE(waitForNameOwner(bus->address(), "ru.zylnet.SystemLogs")) << readFile(scratch / "journal.out");
    }

    void startDaemon()
    {
        // The former process has to go first, since both would claim the same bus name.
        daemon.reset();
        // A fresh file, so that a warning found later comes from this run and not from an earlier
        // one.
        fs::remove(output());
        // On an empty umockdev test bed: the daemon sees none of the machine's devices.
        fs::create_directories(scratch / "bed" / "sys");
        ProcessOptions options;
        options.env["LD_PRELOAD"] = "libumockdev-preload.so.0";
        options.env["UMOCKDEV_DIR"] = (scratch / "bed").string();
        daemon = std::make_unique<Process>(std::vector<std::string>{DEVICEPORTGATE_PROGRAM}, options, output().string(),
                                           output().string());
        // The allow-list objects appear only once the saved state is in force.
        ASSERT_TRUE(waitFor([&] {
            // main registers Serial last of the three, so its presence means that Usb and Uvc are
            // there as well.
            return busctl({"introspect", Service, path("Serial")}).exitCode == 0;
        })) << readFile(output());
    }

    fs::path output() const { return scratch / "daemon.out"; }
    static std::string path(const std::string &object) { return "/ru/talvoros/DevicePortgate1/" + object; }

    // With asNobody the client runs under uid and gid 65534 without further groups; otherwise it
    // calls as root, the uid that checkWriter accepts.
    ProcessResult busctl(std::vector<std::string> args, bool asNobody = false) const
    {
        std::vector<std::string> argv{"busctl", "--address=" + bus->address()};
        if (asNobody)
            argv = {"setpriv",        "--reuid=65534", "--regid=65534",
                    "--clear-groups", "busctl",        "--address=" + bus->address()};
        argv.insert(argv.end(), args.begin(), args.end());
        return Process::run(argv);
    }

    // The value is busctl's flat form of aa{uas}: the number of rules, then for each rule its
    // number of keys, and for each key its id, the count of its values and the values. So {"1",
    // "1", "2", "1", "new"} is one rule with the single key 2, which holds "new".
    ProcessResult setWhitelist(const std::string &object, std::vector<std::string> value, bool asNobody = false) const
    {
        std::vector<std::string> args{"set-property", Service, path(object), Interface, "Whitelist", "aa{uas}"};
        args.insert(args.end(), value.begin(), value.end());
        return busctl(args, asNobody);
    }

    // Gives busctl's printed reply, with the type signature in front and a line feed at the end,
    // as in "b true\n".
    std::string get(const std::string &object, const std::string &property) const
    {
        return busctl({"get-property", Service, path(object), Interface, property}).out;
    }

    // Gives gdbus's text of the reply, as in "(uint64 1,)\n". The tests compare it before and
    // after a call to see whether an event was recorded.
    std::string lastJournalId() const
    {
        return Process::run({"gdbus", "call", "--address", bus->address(), "--dest", "ru.zylnet.SystemLogs",
                             "--object-path", "/ru/zylnet/SystemLogs", "--method",
                             "ru.zylnet.SystemLogs.getLastEventId"})
            .out;
    }

    // Declared first and so destroyed last: the processes end before the bus, the scratch
    // directory and the mounts go.
    OverlayMounts mounts;
    TempDir scratch{"deviceportgate-daemon"};
    std::unique_ptr<AuditrelaydTest::JournalBus> bus;
    std::unique_ptr<Process> journal;
    std::unique_ptr<Process> daemon;
};

TEST_F(DevicePortgateDaemon, AFirstStartReportsAndSavesThreeEmptyLists)
{
    startDaemon();
    const std::string out = readFile(output());
    for (const char *file : {"usb.conf", "uvc.conf", "usb-serial.conf"}) {
        EXPECT_NE(out.find("WARNING: No saved whitelist state file " + (StateDir / file).string() +
                           "; empty whitelist is set"),
                  std::string::npos)
            << out;
        // Checked apart from the content, because a missing file would read as empty too.
        EXPECT_TRUE(fs::exists(StateDir / file));
        // formatRules writes nothing for a list without rules; the start saved the file although
        // there was none to load.
        EXPECT_EQ(readFile(StateDir / file), "");
    }
    // The journal knows only the usb types: one event recorded.
    EXPECT_EQ(lastJournalId(), "(uint64 1,)\n");
    EXPECT_EQ(get("Usb", "Whitelist"), "aa{uas} 0\n");
    // A missing file leaves its list enabled, unlike one that is there but cannot be used.
    EXPECT_EQ(get("Uvc", "Enabled"), "b true\n");
}

TEST_F(DevicePortgateDaemon, AWhitelistWriteIsSavedAndSurvivesARestart)
{
    startDaemon();
    const fs::path signals = scratch / "signals";
    Process monitor({"dbus-monitor", "--address", bus->address(),
                     "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'"},
                    ProcessOptions{}, signals.string());
    // The first output shows that the monitor is connected; a write before that could send its
    // signal unseen.
    ASSERT_TRUE(waitFor([&] { return readFile(signals).find("NameAcquired") != std::string::npos; }));
    // One rule with two keys: id 1 holds "ru.app.x" and id 3 holds "08". The file names these keys
    // "appId" and "classes".
    const auto written = setWhitelist("Usb", {"1", "2", "1", "1", "ru.app.x", "3", "1", "08"});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    EXPECT_TRUE(waitFor([&] { return readFile(signals).find("\"Whitelist\"") != std::string::npos; }))
        << readFile(signals);
    monitor.stop(SIGKILL);
    const std::string expected = "aa{uas} 1 2 1 1 \"ru.app.x\" 3 1 \"08\"\n";
    EXPECT_EQ(get("Usb", "Whitelist"), expected);
    EXPECT_EQ(readFile(StateDir / "usb.conf"), "{\n\"appId\" : \"ru.app.x\", \n\"classes\" : \"08\", \n}\n");
    EXPECT_EQ(get("Uvc", "Whitelist"), "aa{uas} 0\n") << "the lists are independent";
    // One event comes from the start and one from the write.
    EXPECT_EQ(lastJournalId(), "(uint64 2,)\n");

    // The new process can take the rule only from the file that the write left.
    startDaemon();
    EXPECT_EQ(get("Usb", "Whitelist"), expected);
}

TEST_F(DevicePortgateDaemon, RefusedWritesChangeNothing)
{
    startDaemon();
    // A valid rule goes in first, so that a refused write would have something to overwrite.
    ASSERT_EQ(setWhitelist("Usb", {"1", "1", "3", "1", "08"}).exitCode, 0);
    const std::string before = get("Usb", "Whitelist");
    const std::string file = readFile(StateDir / "usb.conf");
    const std::string events = lastJournalId();
    struct Case {
        const char *what;
        std::vector<std::string> value;
        bool asNobody;
        const char *error;
    };
    // The first four come from root and fail on their content. A comma or a line feed inside a
    // value would break the saved text, where splitValues cuts at commas and getline at line ends.
    // The last is a valid empty list, refused only for its caller.
    const Case cases[] = {
        {"appId and user", {"1", "2", "1", "1", "a", "2", "1", "u"}, false, "Invalid whitelist state is provided."},
        {"id 9", {"1", "1", "9", "1", "x"}, false, "Invalid whitelist state is provided."},
        {"comma", {"1", "1", "5", "1", "a,b"}, false, "Invalid whitelist state is provided."},
        {"line feed", {"1", "1", "0", "1", "a\nb"}, false, "Invalid whitelist state is provided."},
        {"nobody", {"0"}, true, "Access denied"},
    };
    for (const Case &c : cases) {
        const auto result = setWhitelist("Usb", c.value, c.asNobody);
        EXPECT_NE(result.exitCode, 0) << c.what;
        EXPECT_NE(result.err.find(c.error), std::string::npos) << c.what << ": " << result.err;
        EXPECT_EQ(get("Usb", "Whitelist"), before) << c.what;
    }
    // The Enabled setter makes its own call to checkWriter, so it is tried as nobody as well.
    const auto enabled = busctl({"set-property", Service, path("Usb"), Interface, "Enabled", "b", "false"}, true);
    EXPECT_NE(enabled.exitCode, 0);
    EXPECT_EQ(get("Usb", "Enabled"), "b true\n");
    // Compared once after all the cases: none of the refused writes may have saved or reported
    // anything.
    EXPECT_EQ(readFile(StateDir / "usb.conf"), file);
    EXPECT_EQ(lastJournalId(), events);
    EXPECT_EQ(busctl({"get-property", Service, path("Usb"), Interface, "Whitelist"}, true).out, before)
        << "anyone may read";
}

TEST_F(DevicePortgateDaemon, WithoutTheJournalRulesStillApplyButTheFlagDoesNot)
{
    startDaemon();
    // Ends the journal while the daemon runs, so each later report fails.
    journal.reset();
    // gdbus prints the error's name along with its message, so the check below can tell
    // PortgateError from InvalidArgs.
    const auto written = Process::run({"gdbus", "call", "--address", bus->address(), "--dest", Service, "--object-path",
                                       path("Serial"), "--method", "org.freedesktop.DBus.Properties.Set", Interface,
                                       "Whitelist", "<@aa{uas} [{2: ['owner']}]>"});
    EXPECT_NE(written.err.find("ru.talvoros.Portgate1.Error"), std::string::npos) << written.err;
    // The call failed, yet the rule is in force and on disk: the journal's error is rethrown only
    // after the change is complete.
    EXPECT_EQ(get("Serial", "Whitelist"), "aa{uas} 1 1 2 1 \"owner\"\n");
    EXPECT_EQ(readFile(StateDir / "usb-serial.conf"), "{\n\"user\" : \"owner\", \n}\n");

    const auto disabled = busctl({"set-property", Service, path("Serial"), Interface, "Enabled", "b", "false"});
    // Here the report comes before the change, so a failed one leaves the flag as it was.
    EXPECT_NE(disabled.exitCode, 0);
    EXPECT_EQ(get("Serial", "Enabled"), "b true\n");

    // There is still no journal, so the start's own report fails too and restore has to carry on
    // without it.
    startDaemon();
    EXPECT_EQ(get("Serial", "Whitelist"), "aa{uas} 1 1 2 1 \"owner\"\n")
        << "a start without the journal keeps the list";
    EXPECT_NE(readFile(output()).find("WARNING: Failed to report the usb-serial whitelist"), std::string::npos);
}

TEST_F(DevicePortgateDaemon, AnInvalidSavedListStartsDisabledAndIsKept)
{
    // One rule with both an appId and a user, a pair that a write over the bus is refused for too.
    // It parses without trouble, so it is the validation that turns it down.
    const std::string invalid = "{\n\"appId\" : \"a\", \n\"user\" : \"u\", \n}\n";
    std::ofstream(StateDir / "usb.conf") << invalid;
    startDaemon();
    EXPECT_EQ(get("Usb", "Enabled"), "b false\n");
    EXPECT_EQ(get("Usb", "Whitelist"), "aa{uas} 0\n");
    // The empty list now in memory must not be saved over the file, or the rules in it would be
    // lost.
    EXPECT_EQ(readFile(StateDir / "usb.conf"), invalid);
    // A bad file disables its own list and no other.
    EXPECT_EQ(get("Uvc", "Enabled"), "b true\n");
}

// A FIFO as a state file stopped the start; a link to /dev/zero took 4.2 GB, a line of 100 MB 1.18 GB.
TEST_F(DevicePortgateDaemon, StateFilesThatAreNoFileOrTooLargeStartTheirListsDisabledAndStayAsTheyAre)
{
    // A plain open of a FIFO for reading waits until a writer comes, and here none ever does.
    ASSERT_EQ(::mkfifo((StateDir / "usb.conf").c_str(), 0600), 0);
    // Reading /dev/zero has no end, so only the check for a regular file or a size limit can stop
    // it.
    fs::create_symlink("/dev/zero", StateDir / "uvc.conf");
    std::ofstream(StateDir / "usb-serial.conf") << "{\n\"user\" : \"";
    // Extends the file with zero bytes and no line feed, so getline would take nearly all of it as
    // one line. The limit in the expected message is 4 * 1024 * 1024 = 4194304 bytes.
    fs::resize_file(StateDir / "usb-serial.conf", 100'000'000);
    startDaemon();
    const std::string out = readFile(output());
    for (const auto &[object, file, reason] :
         {std::tuple{"Usb", "usb.conf", "not a regular file"}, std::tuple{"Uvc", "uvc.conf", "not a regular file"},
          std::tuple{"Serial", "usb-serial.conf", "larger than 4194304 bytes"}}) {
        EXPECT_EQ(get(object, "Enabled"), "b false\n") << object;
        EXPECT_EQ(get(object, "Whitelist"), "aa{uas} 0\n") << object;
        EXPECT_NE(
            out.find("WARNING: Can't open saved whitelist state file " + (StateDir / file).string() + ": " + reason),
            std::string::npos)
            << out;
    }
    EXPECT_TRUE(fs::is_fifo(StateDir / "usb.conf"));
    EXPECT_EQ(fs::read_symlink(StateDir / "uvc.conf"), "/dev/zero");
    EXPECT_EQ(fs::file_size(StateDir / "usb-serial.conf"), 100'000'000u);
    // VmHWM is the peak resident size, so a large buffer that has been freed since still shows.
    const std::string status = readFile("/proc/" + std::to_string(daemon->pid()) + "/status");
    const auto peak = status.find("VmHWM:");
    ASSERT_NE(peak, std::string::npos) << status;
    // Skips the six characters of "VmHWM:"; stoul passes over the blanks and stops at the unit.
    // The bound is 64 * 1024 = 65536 kB, well below the 100 MB file.
    EXPECT_LT(std::stoul(status.substr(peak + 6)), 64u * 1024) << "kB at most, " << status.substr(peak, 30);
}

TEST_F(DevicePortgateDaemon, AKillDuringASaveLeavesTheOldOrTheNewFile)
{
    const std::string oldFile = "{\n\"user\" : \"old\", \n}\n";
    const std::string newFile = "{\n\"user\" : \"new\", \n}\n";
    struct Case {
        const char *injection;
        std::string expected;
    };
    // The cases follow the order of calls in replaceFile: the write and the first fsync work on
    // the temporary, the rename puts it in place, and the second fsync is the directory's. Only at
    // that last point does the new file already bear the final name.
    const Case cases[] = {
        {"write:signal=KILL:when=1", oldFile},
        {"fsync:signal=KILL:when=1", oldFile},
        {"rename:signal=KILL:when=1", oldFile},
        {"fsync:signal=KILL:when=2", newFile},
    };
    for (const Case &c : cases) {
        // Each case begins with the old rule. The stream is closed at the end of the statement, so
        // the text is in the file before the daemon starts.
        std::ofstream(StateDir / "usb.conf") << oldFile;
        startDaemon();
        const fs::path trace = scratch / "strace.out";
        fs::remove(trace);
        // The trace itself goes to /dev/null; strace's own messages land in the scratch file, for
        // the failure text below.
        Process strace({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=write,fsync,rename", "-e",
                        std::string("inject=") + c.injection, "-p", std::to_string(daemon->pid())},
                       ProcessOptions{}, trace.string(), trace.string());
        ASSERT_TRUE(waitFor([&] { return everyThreadTraced(daemon->pid()); })) << readFile(trace);
        // The exit code is ignored, as the daemon dies before it can answer.
        setWhitelist("Usb", {"1", "1", "2", "1", "new"});
        EXPECT_TRUE(waitFor([&] { return !daemon->running(); })) << c.injection;
        EXPECT_EQ(readFile(StateDir / "usb.conf"), c.expected) << c.injection;
    }
    startDaemon();
    // True only if the file was read and its rules accepted; a damaged file would have left the
    // list disabled.
    EXPECT_EQ(get("Usb", "Enabled"), "b true\n") << "the last file left behind loads";
}

TEST_F(DevicePortgateDaemon, AStartRemovesTheTemporariesOfAKilledSaveAndNothingElse)
{
    startDaemon();
    const fs::path trace = scratch / "strace.out";
    // Killed at the rename, when the temporary is complete but still has its own name.
    Process strace({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename", "-e",
                    "inject=rename:signal=KILL:when=1", "-p", std::to_string(daemon->pid())},
                   ProcessOptions{}, trace.string(), trace.string());
    ASSERT_TRUE(waitFor([&] { return everyThreadTraced(daemon->pid()); })) << readFile(trace);
    setWhitelist("Usb", {"1", "1", "2", "1", "new"});
    ASSERT_TRUE(waitFor([&] { return !daemon->running(); }));
    std::vector<fs::path> leftovers;
    // mkstemp chooses the last six characters, so the file is found by its prefix.
    for (const auto &entry : fs::directory_iterator(StateDir))
        if (entry.path().filename().string().starts_with("usb.conf."))
            leftovers.push_back(entry.path());
    ASSERT_EQ(leftovers.size(), 1u) << "the killed save left its temporary file";

    // Only the daemon's own temporaries of its own files go.
    const std::vector<std::string> kept = {"usb.conf.keep", "usb.conf.AbC1234", "usb.conf.AbC-12", "other.AbC123",
                                           "usb.conf"};
    // Each name misses the pattern in its own way: four characters after the dot, seven, a dash
    // among six, another file's name, and the state file itself.
    for (const auto &name : kept)
        std::ofstream(StateDir / name) << "";
    // The name fits the pattern of a temporary, but removeLeftovers passes over directories.
    fs::create_directory(StateDir / "uvc.conf.Dir123");
    // A leftover of another list, to show that the clean-up is not limited to the usb list.
    std::ofstream(StateDir / "usb-serial.conf.Zz9Zz9") << "{\n";
    startDaemon();
    EXPECT_FALSE(fs::exists(leftovers[0]));
    EXPECT_FALSE(fs::exists(StateDir / "usb-serial.conf.Zz9Zz9"));
    for (const auto &name : kept)
        EXPECT_TRUE(fs::exists(StateDir / name)) << name;
    EXPECT_TRUE(fs::is_directory(StateDir / "uvc.conf.Dir123"));
    EXPECT_NE(readFile(output()).find("WARNING: Removed the leftover temporary file " + leftovers[0].string()),
              std::string::npos)
        << readFile(output());
}
