#include "CompletedOperations.h"
#include "MarketDBusInterface.h"
#include "MarketTypes.h"
#include "OperationRecord.h"

#include "support/DaemonProcess.h"
#include "support/Process.h"
#include "support/Regex.h"
#include "support/StandIn.h"
#include "support/TempDir.h"
#include "support/ViewerPackages.h"
#include "support/WaitFor.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/xattr.h>

using Daemon::Market::DBusOperation;
using TestSupport::waitFor;
namespace fs = std::filesystem;

namespace {

// SetUp maps this test process and gdbus to StoreClientId, so their calls count as the front
// end's. OtherId serves as an application that is neither the front end nor the one being removed.
constexpr const char *StoreClientId = Daemon::Market::DBusInterface::FrontEndApplicationId;
constexpr const char *OtherId = "ru.example.other";

/// The store daemon as a device runs it: its hook file in the real package manager's hook
/// directory, users and homes from a user database (nss_wrapper), callers named by the
/// identification stand-in.
class StoreWithPackageManagerTest : public TestSupport::DaemonProcess {
protected:
    // A failed ASSERT in here makes gtest skip the test body, though TearDown still runs.
    void SetUp() override
    {
        DaemonProcess::SetUp();
        // Copied here, before a test calls startDaemon, so the hook is in place when the package
        // manager comes up.
        root.write("usr/share/pkm/hooks.d/ru.zyl.Market.conf", read(RUVIVIRI_HOOK_FILE));
        for (const char *user : {"alice", "bob"})
            fs::create_directories(root("/home/" + std::string(user)));
        // The home fields point into the test's root, so looking up alice or bob leads to
        // directories the test owns. The uids and the gid are only entries in this file; no such
        // accounts need exist on the host.
        passwd = files.write("passwd", "alice:x:1001:100::" + root("/home/alice").string() + ":/bin/sh\n" +
                                           "bob:x:1002:100::" + root("/home/bob").string() + ":/bin/sh\n");
        // Group 100 matches the gid field of both passwd entries.
        group = files.write("group", "users:x:100:alice,bob\n");

        // This script is never run by the tests. It only carries the attribute that holds the
        // application id, and the length passed leaves out the terminating NUL. Writing to the
        // security namespace takes CAP_SYS_ADMIN, so without that privilege the assertion stops
        // the set-up.
        const fs::path program = files.write("client", "#!/bin/sh\n", fs::perms(0755));
        ASSERT_EQ(::setxattr(program.c_str(), "security.appid", StoreClientId, std::strlen(StoreClientId), 0), 0);
        // The tail shared by both JSON entries: it closes the runningExecutable string, adds the
        // marked file as executablePath and closes the object. dbus-send is left out of the list
        // on purpose of the later tests, which use it as a caller without an identity.
        const std::string identity = R"(", "executablePath": ")" + program.string() + R"("})";
        identify = std::make_unique<TestSupport::StandIn>(
            "appidentify-standin", sessionBus().address(), "ru.zyl.am",
            R"({"identities": [{"runningExecutable": ")" + fs::read_symlink("/proc/self/exe").string() + identity +
                R"(, {"runningExecutable": ")" + fs::canonical(gdbus()).string() + identity + "]}");
    }

    // The store goes before the identification service it may still ask, and both go before the
    // base class takes down its part.
    void TearDown() override
    {
        store.reset();
        identify.reset();
        DaemonProcess::TearDown();
    }

    /// The store in alice's session.
    void startStore()
    {
        TestSupport::Process::Options options;
        // HOME alone would cover only alice. The preloaded nss_wrapper answers user and group
        // lookups from the two files, which is how the store can learn of bob's home as well.
        options.env = {{"HOME", root("/home/alice").string()},
                       {"LD_PRELOAD", "libnss_wrapper.so"},
                       {"NSS_WRAPPER_PASSWD", passwd.string()},
                       {"NSS_WRAPPER_GROUP", group.string()}};
        // Standard output and standard error share one file, so storeLogText sees both. The wait
        // that follows keeps a test's first call from racing the store's claim of its bus name.
        store = std::make_unique<TestSupport::Process>(std::vector<std::string>{RUVIVIRI_DAEMON_PROGRAM}, options,
                                                       storeLog.string(), storeLog.string());
        ASSERT_TRUE(TestSupport::waitForNameOwner(sessionBus().address(), "ru.zyl.Market")) << storeLogText();
    }

    std::string storeLogText() const { return read(storeLog); }

    /// A finished operation of the application, as the store keeps it in a user's home.
    fs::path finishedOperation(const std::string &user, const std::string &applicationId) const
    {
        // The directory comes from the store's own function, so the test follows its layout. The
        // file name is fixed: a second call for the same user and application overwrites the first
        // file. The temporary stream closes at the end of its statement, so the content is written
        // before the path is returned.
        const fs::path directory = Core::completedOperationsDirectory(root("/home/" + user), applicationId);
        fs::create_directories(directory);
        const fs::path file = directory / "00000000-0000-4000-8000-000000000000";
        std::ofstream(file) << "kept until its application goes\n";
        return file;
    }

    static std::string gdbus() { return programPath("gdbus"); }
    static std::string dbusSend() { return programPath("dbus-send"); }

    // Cuts the shell's answer at the newline, so "/usr/bin/gdbus\n" becomes "/usr/bin/gdbus". A
    // program that isn't found gives an empty string. The name goes into the command unquoted, so
    // it must be a plain word.
    static std::string programPath(const std::string &name)
    {
        const auto found = TestSupport::Process::run({"sh", "-c", "command -v " + name});
        return found.out.substr(0, found.out.find('\n'));
    }

    TestSupport::TempDir files;
    fs::path passwd;
    fs::path group;
    fs::path storeLog = logDirectory / "store.log";
    // Declared before the store, so that even without TearDown the store would be destroyed first.
    std::unique_ptr<TestSupport::StandIn> identify;
    std::unique_ptr<TestSupport::Process> store;
};

// The store runs as alice, yet bob's files must go too, while the other application's files stay
// in both homes.
TEST_F(StoreWithPackageManagerTest, RemovalThroughTheStoreDropsTheApplicationsFinishedOperationsInEveryHome)
{
    startDaemon();
    install(TestSupport::signedViewer("1.0"));
    startStore();
    // Created once the store is up and before the removal, so their disappearance can only be
    // measured against that removal.
    const std::vector<fs::path> dropped{finishedOperation("alice", TestSupport::kViewerId),
                                        finishedOperation("bob", TestSupport::kViewerId)};
    const std::vector<fs::path> kept{finishedOperation("alice", OtherId), finishedOperation("bob", OtherId)};

    const auto connection = sdbus::createSessionBusConnection();
    const auto market = sdbus::createProxy(*connection, "ru.zyl.Market", "/ru/zyl/Market");
    DBusOperation removal;
    market->callMethod("Remove")
        .onInterface("ru.zyl.Market")
        .withArguments(std::string(TestSupport::kViewerId))
        .storeResultsTo(removal);
    // Element 1 is the application id and element 2 the kind of operation: 2 for this removal,
    // where the install tested further down answers 0.
    EXPECT_EQ(removal.get<1>(), TestSupport::kViewerId);
    EXPECT_EQ(removal.get<2>(), 2);

    // The reply only announces the operation, so the package's end is awaited first, with a long
    // limit. The files get a wait of their own, since they may go later than the package.
    EXPECT_TRUE(waitFor([&] { return !package(); }, std::chrono::seconds(120))) << log();
    EXPECT_TRUE(waitFor([&] {
        return std::none_of(dropped.begin(), dropped.end(), [](const fs::path &file) { return fs::exists(file); });
    })) << storeLogText()
        << log();
    for (const auto &file : kept)
        EXPECT_TRUE(fs::exists(file)) << file;
    // The last entry of dropped is bob's, so this line proves the clean-up reached a home other
    // than that of the session's user.
    EXPECT_THAT(storeLogText(), testing::HasSubstr("Cleaning up completed operations directory: \"" +
                                                   dropped.back().parent_path().string() + "\""));
    EXPECT_TRUE(store->running());
}

TEST_F(StoreWithPackageManagerTest, RemovalHookIsRefusedToEveryoneButThePackageManager)
{
    startDaemon();
    startStore();
    const std::vector<fs::path> kept{finishedOperation("alice", OtherId), finishedOperation("bob", OtherId)};
    // A program of the session, even one of root's, and a stranger of another user.
    const auto program =
        TestSupport::Process::run({"dbus-send", "--session", "--print-reply", "--dest=ru.zyl.Market",
                                   "/ru/zyl/PKM/Hooks", "ru.zyl.PKM.Hooks.OnRemove", std::string("string:") + OtherId});
    // Strips the ten characters of "unix:path=", so "unix:path=/tmp/t/bus" gives "/tmp/t/bus".
    // Another user needs search permission on the socket's directory to connect at all; without it
    // the stranger would fail before the store could refuse it. Only the direct parent is opened
    // up, so the directories above must let others pass already.
    const fs::path socket = sessionBus().address().substr(std::string("unix:path=").size());
    fs::permissions(socket.parent_path(), fs::perms::others_exec, fs::perm_options::add);
    // The script prints both outcomes to standard output, "removed" or the error's name and
    // message, so a call that went through is told apart from a refusal. With -c, argv[1] is the
    // bus address and argv[2] the application id.
    const auto stranger = TestSupport::Process::run(
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
         "import sys, dbus\n"
         "bus = dbus.bus.BusConnection(sys.argv[1])\n"
         "try:\n"
         "    bus.call_blocking('ru.zyl.Market', '/ru/zyl/PKM/Hooks', 'ru.zyl.PKM.Hooks', 'OnRemove', 's', "
         "(sys.argv[2],))\n"
         "    print('removed')\n"
         "except dbus.DBusException as error:\n"
         "    print(error.get_dbus_name() + ': ' + error.get_dbus_message())\n",
         sessionBus().address(), OtherId});

    const std::string refusal = "org.freedesktop.DBus.Error.AccessDenied: Only the package manager may call OnRemove";
    // dbus-send reports the error on standard error with text of its own around it, hence a
    // substring. The Python script prints nothing else, so its output is compared whole.
    EXPECT_THAT(program.err, testing::HasSubstr(refusal)) << program.out;
    EXPECT_EQ(stranger.out, refusal + "\n") << stranger.err;
    for (const auto &file : kept)
        EXPECT_TRUE(fs::exists(file)) << file << storeLogText();
    EXPECT_THAT(storeLogText(), testing::HasSubstr(std::string("[W] Refusing OnRemove of \"") + OtherId + "\" from "));
}

// A refusal used to ask both bus daemons while the store's loop waited, and to log every call.
TEST_F(StoreWithPackageManagerTest, RemovalHookRefusalsWaitForNoBusAndAreLoggedAFewTimesAMinute)
{
    startDaemon();
    startStore();
    const auto session = sdbus::createSessionBusConnection();
    const auto hooks = sdbus::createProxy(*session, "ru.zyl.Market", "/ru/zyl/PKM/Hooks");
    // Counts only AccessDenied. A call that succeeds or fails in another way lowers the result, so
    // 20 out of 20 means each call was refused for the expected reason.
    const auto refused = [&](int calls) {
        int refusals = 0;
        for (int i = 0; i < calls; ++i) {
            try {
                hooks->callMethod("OnRemove").onInterface("ru.zyl.PKM.Hooks").withArguments(std::string(OtherId));
            } catch (const sdbus::Error &error) {
                refusals += error.getName() == "org.freedesktop.DBus.Error.AccessDenied";
            }
        }
        return refusals;
    };
    EXPECT_EQ(refused(20), 20);
    const std::string text = storeLogText();
    std::size_t lines = 0;
    // Each search resumes one character past the last hit. All twenty callers got their refusal,
    // but only five lines may reach the log: the limit is on logging, not on answering.
    for (auto at = text.find("Refusing OnRemove"); at != std::string::npos; at = text.find("Refusing OnRemove", at + 1))
        ++lines;
    EXPECT_EQ(lines, 5u) << text;

    // With the system bus stopped, root's call waits for the package manager's identity, and the
    // store still answers everyone else meanwhile.
    uint32_t systemBusPid = 0;
    // Asks the system bus for the process behind its own name, which yields the pid of the bus
    // daemon itself.
    sdbus::createProxy(*sdbus::createSystemBusConnection(), "org.freedesktop.DBus", "/org/freedesktop/DBus")
        ->callMethod("GetConnectionUnixProcessID")
        .onInterface("org.freedesktop.DBus")
        .withArguments(std::string("org.freedesktop.DBus"))
        .storeResultsTo(systemBusPid);
    ASSERT_EQ(::kill(pid_t(systemBusPid), SIGSTOP), 0);
    // Used as a scope guard: the deleter sends SIGCONT however the test ends, a failed assertion
    // included. Without it the bus would stay frozen into the tear-down. It points at
    // systemBusPid, which is declared earlier and therefore outlives it.
    const std::unique_ptr<void, std::function<void(void *)>> resumed(
        &systemBusPid, [](void *pid) { ::kill(pid_t(*static_cast<uint32_t *>(pid)), SIGCONT); });
    std::atomic<bool> answered{false};
    hooks->callMethodAsync("OnRemove")
        .onInterface("ru.zyl.PKM.Hooks")
        .withArguments(std::string(OtherId))
        .uponReplyInvoke([&](const sdbus::Error *) { answered = true; });
    // Sent on the same connection after OnRemove, so it reaches the store second. If the store
    // blocked on the stopped bus, the ping would run into its ten-second limit and throw.
    const auto ping = sdbus::createProxy(*session, "ru.zyl.Market", "/ru/zyl/Market");
    EXPECT_NO_THROW(
        ping->callMethod("Ping").onInterface("org.freedesktop.DBus.Peer").withTimeout(std::chrono::seconds(10)));
    EXPECT_FALSE(answered);
}

// What a caller of the store's own interface causes used to be logged once a call: a program
// without an application id (dbus-send), and an application the store refuses.
TEST_F(StoreWithPackageManagerTest, UnknownAndRefusedCallersAreLoggedAFewTimesAMinute)
{
    startDaemon();
    startStore();
    // Each call is a new process with a new bus name, so a limit counted per connection would
    // never take hold. The replies are ignored; only the log matters here.
    const auto removeTwenty = [] {
        for (int call = 0; call < 20; ++call)
            TestSupport::Process::run({"dbus-send", "--session", "--print-reply", "--dest=ru.zyl.Market",
                                       "/ru/zyl/Market", "ru.zyl.Market.Remove", std::string("string:") + OtherId});
    };
    const auto lines = [&](const std::string &text) {
        const std::string log = storeLogText();
        std::size_t count = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    };
    removeTwenty();
    EXPECT_EQ(lines("security.appid extended attribute"), 5u) << storeLogText();

    // dbus-send is now the other application.
    const fs::path other = files.write("other", "#!/bin/sh\n", fs::perms(0755));
    ASSERT_EQ(::setxattr(other.c_str(), "security.appid", OtherId, std::strlen(OtherId), 0), 0);
    identify.reset();
    identify = std::make_unique<TestSupport::StandIn>("appidentify-standin", sessionBus().address(), "ru.zyl.am",
                                                      R"({"identities": [{"runningExecutable": ")" +
                                                          fs::canonical(dbusSend()).string() +
                                                          R"(", "executablePath": ")" + other.string() + R"("}]})");
    // The first round already left five lines, so a sum of five allows the second twenty calls
    // none at all.
    removeTwenty();
    // One budget serves every line a user's calls cause, whichever method or refusal wrote it.
    EXPECT_EQ(lines("Refusing Remove of") + lines("security.appid extended attribute"), 5u) << storeLogText();
}

// Compares positions in the recorded bus traffic, because a client that exits after its reply
// can't report the signals around it.
TEST_F(StoreWithPackageManagerTest, InstallByGdbusTellsTheCallerItIsQueuedBeforeTheReply)
{
    startDaemon();
    startStore();
    const fs::path monitorLog = logDirectory / "monitor.log";
    TestSupport::Process monitor({"dbus-monitor", "--address", sessionBus().address()}, {}, monitorLog.string(),
                                 monitorLog.string());
    // dbus-monitor loses its unique name when it turns into a monitor, and prints that. Calling
    // Install any earlier could leave messages unrecorded.
    ASSERT_TRUE(waitFor([&] { return read(monitorLog).find("member=NameLost") != std::string::npos; }))
        << read(monitorLog);

    const auto call = TestSupport::Process::run({gdbus(), "call", "--session", "--dest", "ru.zyl.Market",
                                                 "--object-path", "/ru/zyl/Market", "--method", "ru.zyl.Market.Install",
                                                 TestSupport::signedViewer("1.0").string()});
    ASSERT_EQ(call.exitCode, 0) << call.err << storeLogText();
    // Group 1 captures the operation id, used below to tell this operation's signals from others.
    const auto reply =
        TestSupport::regexSearch(call.out, "^\\(\\('([0-9a-f-]{36})', 'ru\\.example\\.viewer', 0, 0, 0\\),\\)");
    ASSERT_TRUE(reply) << call.out;
    const std::string operationId = reply->groups[1];
    EXPECT_TRUE(waitFor([&] { return package().has_value(); }, std::chrono::seconds(120))) << log();

    std::string traffic = read(monitorLog);
    // Group 1 is the caller's unique name and group 2 the serial of its call, which the reply must
    // quote.
    const auto installCall = TestSupport::regexSearch(traffic, "method call [^\n]* sender=(:[0-9.]+) -> "
                                                               "destination=ru\\.zyl\\.Market "
                                                               "serial=([0-9]+) [^\n]*member=Install\n");
    ASSERT_TRUE(installCall) << traffic;
    const std::string installSerial = installCall->groups[2];
    // The caller has gone by then: what the store still sends it, the monitor sees all the same.
    std::string caller;
    // Escapes the dots for the regex: ":1.42" becomes ":1\.42", which can't match a name such as
    // ":1542".
    for (const char c : installCall->groups[1])
        caller += c == '.' ? std::string("\\.") : std::string(1, c);
    const auto find = [&](const std::string &pattern) {
        const auto found = TestSupport::regexSearch(traffic, pattern);
        return found ? found->position : std::string::npos;
    };
    // Matches the printed struct line by line: the operation id, one line left open, the kind 0
    // and then the status. It returns the offset in traffic, or npos if there is no such signal
    // yet.
    const auto statusTo = [&](int status) {
        return find("signal [^\n]* -> destination=" + caller +
                    " [^\n]*member=OperationStatusChanged\n"
                    "   struct \\{\n      string \"" +
                    operationId +
                    "\"\n[^\n]*\n      int32 0\n"
                    "      int32 " +
                    std::to_string(status) + "\n");
    };
    // Rereads the log into traffic until the last expected messages are there, so the offsets
    // taken below all refer to one complete text.
    EXPECT_TRUE(waitFor([&] {
        traffic = read(monitorLog);
        return statusTo(100) != std::string::npos && traffic.find("member=PackageInstalled") != std::string::npos;
    })) << traffic;
    // Serials are counted per sender, so the reply is matched by destination as well as by serial.
    const auto returned =
        find("method return [^\n]* -> destination=" + caller + " [^\n]*reply_serial=" + installSerial + "\n");
    // The expected order is queued, reply, status 10, status 100. npos is the largest value, so a
    // missing message either breaks the order, as in {120, npos, 300, 400}, or ends up last, as in
    // {120, 200, 300, npos}. Checking the last element therefore rules out both.
    const std::vector<std::size_t> order{statusTo(0), returned, statusTo(10), statusTo(100)};
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()) && order.back() != std::string::npos)
        << testing::PrintToString(order) << traffic;
}

TEST_F(StoreWithPackageManagerTest, RecordsClaimingGigabytesAreSkippedWithoutTheStoreGrowing)
{
    startDaemon();
    startStore();
    const fs::path directory = Core::completedOperationsDirectory(root("/home/alice"), StoreClientId);
    fs::create_directories(directory);
    // Saves the operation under its id, as the store looks for it, and returns the same bytes as
    // the template for the damaged copies.
    const auto save = [&](const Core::Operation &operation) {
        std::ostringstream out;
        Core::OperationRecord::write(out, operation);
        std::ofstream(directory / operation.id(), std::ios::binary) << out.str();
        return out.str();
    };
    Core::Operation done;
    done.setType(Core::Operation::Install);
    done.setStatus(Core::Operation::Done);
    done.setInitiator({":1.7", "/usr/bin/client", "client", StoreClientId});
    done.setPackageId(TestSupport::kViewerId);
    done.setPackagePath("/home/alice/Downloads/viewer.rpm");
    const std::string record = save(done);

    // The same record, a few hundred bytes, with one string's length set to 3 GB: the archive's
    // signature, the caller's bus name, the package path.
    const std::uint64_t claim = 3'000'000'000;
    const std::size_t pathLength = done.packagePath().size();
    // Each string follows its 8-byte length. The first length opens the record, the second stands
    // just before ":1.7", and the path comes last: its 32 characters put its length 40 bytes
    // before the end.
    const std::size_t lengthFields[] = {0, record.find(":1.7") - 8, record.size() - pathLength - 8};
    std::vector<fs::path> crafted;
    for (const std::size_t at : lengthFields) {
        std::string bytes = record;
        // Overwrites eight bytes in place, in the machine's byte order, so the file keeps its size
        // and only the claimed length changes.
        bytes.replace(at, sizeof claim, reinterpret_cast<const char *>(&claim), sizeof claim);
        crafted.push_back(directory / ("crafted-" + std::to_string(at)));
        std::ofstream(crafted.back(), std::ios::binary) << bytes;
    }

    const auto connection = sdbus::createSessionBusConnection();
    const auto market = sdbus::createProxy(*connection, "ru.zyl.Market", "/ru/zyl/Market");
    std::map<std::string, sdbus::Variant> properties;
    market->callMethod("GetAllProperties").onInterface("ru.zyl.Market").storeResultsTo(properties);
    const auto operations = properties.at("CompletedOperations").get<std::vector<DBusOperation>>();
    // Just the intact record may come back; each damaged one has to leave its own warning with its
    // file name.
    ASSERT_EQ(operations.size(), 1u) << storeLogText();
    EXPECT_EQ(operations.front().get<0>(), done.id());
    EXPECT_EQ(operations.front().get<3>(), Core::Operation::Done);
    for (const fs::path &file : crafted)
        EXPECT_THAT(storeLogText(),
                    testing::HasSubstr("[W] Couldn't deserialize completed operation: \"" + file.string() + "\""));
    // Reading uses the records up: the directory is expected to be gone, damaged files included.
    EXPECT_FALSE(fs::exists(directory));

    // VmHWM is the peak resident size, so a large buffer that was filled and freed again would
    // still show.
    std::ifstream status("/proc/" + std::to_string(store->pid()) + "/status");
    std::string line;
    while (std::getline(status, line) && !line.starts_with("VmHWM:")) {
    }
    ASSERT_TRUE(line.starts_with("VmHWM:")) << "no peak memory in /proc";
    // The value follows the six characters of "VmHWM:" and is in kB; stol skips the blanks and
    // stops at the unit. The limit is 51,200 kB, far below the 3 GB claimed.
    EXPECT_LT(std::stol(line.substr(6)), 50 * 1024) << line;
    EXPECT_TRUE(store->running());
}

} // namespace
