#include "../JournalBus.h"
#include "EventPipeline.h"
#include "EventTable.h"
#include "ProcessInfo.h"
#include "log/RingLog.h"
#include "support/OverlayMounts.h"
#include "support/PrivateBus.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <algorithm>
#include <boost/json.hpp>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <numeric>
#include <optional>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace TestSupport;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr const char *Installed = "/usr/sbin/auditrelayd";
// The test's client, installed beside the daemon: clients that run as another user must be able to
// read it wherever the source tree lies.
constexpr const char *Client = "/usr/bin/journal-client";

const std::string BaseConfig = "[General]\nMode=enforcing\nLog-size=131072\n"
                               "[auditrelayd-started]\nEnabled=true\n"
                               "[end-of-log-file]\nEnabled=true\n"
                               "[usb-whitelist-changed]\nEnabled=true\nUsers=*\n"
                               "[login-successful]\nEnabled=true\nUsers=*\n";

std::string readFile(const fs::path &path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

} // namespace

/// The journal daemon installed where a device has it, on a private system bus, inside a mount
/// namespace whose /usr, /etc and /var/lib vanish with the test. The log lives in RAM.
class JournalDaemonTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "the journal's tests need root for a private mount namespace";
        if (const auto refused = mounts.overlay({"/usr", "/etc", "/var/lib"}); !refused.empty())
            GTEST_SKIP() << "the journal's tests install the daemon into a private mount namespace; refused: "
                         << refused;
        fs::create_directories(fs::path(Installed).parent_path());
        fs::copy_file(AUDITRELAYD_PROGRAM, Installed, fs::copy_options::overwrite_existing);
        fs::copy_file(AUDITRELAYD_TEST_DATA "/journal-client", Client, fs::copy_options::overwrite_existing);
        fs::permissions(Client, fs::perms(0755));
        std::ofstream("/etc/environment") << "LAST_LOGIN_UID=100000\n";
        bus = std::make_unique<AuditrelaydTest::JournalBus>();
        // Others' clients run as nobody and must reach the bus's socket.
        fs::permissions(fs::path(bus->address().substr(std::string("unix:path=").size())).parent_path(),
                        fs::perms(0755));
        char pattern[] = "/dev/shm/auditrelayd-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        ram = pattern;
        logPath = ram / "auditrelayd-v2.log";
        writeConfig(BaseConfig);
    }

    void TearDown() override
    {
        daemon.reset();
        if (!ram.empty())
            fs::remove_all(ram);
    }

    void writeConfig(const std::string &text) { std::ofstream(config()) << text; }
    fs::path config() const { return ram / "auditrelayd.conf"; }

    std::vector<std::string> programArgs(std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> args{Installed, "-c", config().string(), "-f", logPath.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    void startDaemon(const std::string &address = {})
    {
        ProcessOptions options;
        if (!address.empty())
            options.env["DBUS_SYSTEM_BUS_ADDRESS"] = address;
        startDaemonWith({}, options, address);
    }

    /// Starts the daemon behind the given words (a tracer, say) with the given environment.
    void startDaemonWith(std::vector<std::string> prefix, const ProcessOptions &options,
                         const std::string &address = {})
    {
        const std::string log = (ram / "daemon.log").string();
        for (const auto &arg : programArgs())
            prefix.push_back(arg);
        daemon = std::make_unique<Process>(prefix, options, log, log);
        ASSERT_TRUE(waitForNameOwner(address.empty() ? bus->address() : address, "ru.zylnet.SystemLogs"))
            << readFile(log);
    }

    fs::path daemonLog() const { return ram / "daemon.log"; }

    /// The words that run a program as nobody, without groups.
    static std::vector<std::string> asNobody(std::vector<std::string> argv)
    {
        argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        return argv;
    }

    /// The stored event whose message is `message`; fails the test when there is none.
    json::object storedEvent(const std::string &message) const
    {
        for (const auto &event : events(0)) {
            if (text(event, "message") == message)
                return event.as_object();
        }
        ADD_FAILURE() << "no stored event says " << message;
        return {};
    }

    ProcessResult client(std::vector<std::string> args) const { return Process::run(programArgs(std::move(args))); }

    json::object page(std::uint64_t after = 0) const
    {
        const auto result = Process::run({Client, "events", std::to_string(after)});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return json::parse(result.out).as_object();
    }

    json::array events(std::uint64_t after = 0) const { return page(after).at("events").as_array(); }

    /// The messages of the stored events `stored`, oldest first; fails the test where their ids
    /// do not run on without a gap.
    static std::vector<std::string> messagesWithoutGaps(const json::array &stored)
    {
        std::vector<std::string> messages;
        for (std::size_t i = 0; i < stored.size(); ++i) {
            if (i > 0) {
                EXPECT_EQ(stored[i].at("id").as_int64(), stored[i - 1].at("id").as_int64() + 1);
            }
            messages.push_back(text(stored[i], "message"));
        }
        return messages;
    }

    ProcessResult call(const std::string &method, std::vector<std::string> args) const
    {
        std::vector<std::string> argv{"gdbus",         "call",
                                      "--address",     bus->address(),
                                      "--dest",        "ru.zylnet.SystemLogs",
                                      "--object-path", "/ru/zylnet/SystemLogs",
                                      "--method",      "ru.zylnet.SystemLogs." + method};
        argv.insert(argv.end(), args.begin(), args.end());
        return Process::run(argv);
    }

    static std::string text(const json::value &event, const char *key)
    {
        return std::string(event.at(key).as_string());
    }

    OverlayMounts mounts;
    std::unique_ptr<AuditrelaydTest::JournalBus> bus;
    std::unique_ptr<Process> daemon;
    fs::path ram;
    fs::path logPath;
};

TEST_F(JournalDaemonTest, TheClientRecordsThroughTheDaemonAsTheProgramThatRanIt)
{
    startDaemon();
    const auto result = client({"-l", "usb-whitelist-changed", "some", "text"});
    EXPECT_EQ(result.exitCode, 0) << result.err;

    const json::array stored = events();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(text(stored[0], "event_string"), "auditrelayd-started");
    EXPECT_EQ(text(stored[0], "message"), "1.7.1");
    EXPECT_EQ(text(stored[1], "message"), "some text");
    EXPECT_EQ(stored[1].at("type").as_int64(), 121);
    EXPECT_EQ(stored[1].at("id").as_int64(), 2);
    EXPECT_EQ(text(stored[1], "exe"), fs::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(text(stored[1], "cur_user_uuid"), "<UNKNOWN>");
    EXPECT_EQ(call("getLastEventId", {}).out, "(uint64 2,)\n");
}

TEST_F(JournalDaemonTest, AnEventSentByAScriptWithDbusSendIsTheScripts)
{
    startDaemon();
    bus->logIn(100000);
    TempDir scripts("auditrelayd-script");
    const auto script = scripts.write("report",
                                      "#!/bin/bash\n"
                                      "dbus-send --system --print-reply --dest=ru.zylnet.SystemLogs "
                                      "/ru/zylnet/SystemLogs ru.zylnet.SystemLogs.sendEvent "
                                      "uint32:121 byte:2 string:'from a script'\n"
                                      "status=$?\nexit $status\n",
                                      fs::perms(0755));
    const auto result = Process::run({script.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("int32 0"), std::string::npos) << result.out;

    const json::array stored = events(1);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(text(stored[0], "exe"), "/usr/bin/bash");
    EXPECT_EQ(text(stored[0], "cur_user_uuid"), "{00000000-0000-0000-0000-000000100000}");
    EXPECT_EQ(text(stored[0], "security_context"), "role-system");
    EXPECT_EQ(stored[0].at("level").as_int64(), 2);
}

TEST_F(JournalDaemonTest, RefusesUnknownTypesAndLevels)
{
    startDaemon();
    struct Case {
        const char *method;
        std::vector<std::string> args;
        const char *reply;
    };
    const Case cases[] = {
        {"sendEventStringAlt", {"uvc-whitelist-changed", "INFO_LEVEL", "x"}, "(-2,)\n"},
        {"sendEventStringAlt", {"usb-whitelist-changed", "info_level", "x"}, "(-2,)\n"},
        {"sendEventStringAlt", {"integrity-init", "INFO_LEVEL", "x"}, "(-2,)\n"},
        {"sendEvent", {"121", "3", "x"}, "(-2,)\n"},
        {"sendEvent", {"11", "1", "x"}, "(-2,)\n"},
        {"sendEventStringAlt", {"usb-whitelist-changed", "INFO_LEVEL", "kept"}, "(0,)\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(call(c.method, c.args).out, c.reply) << c.method << " " << c.args[0] << " " << c.args[1];
    const json::array stored = events(1);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(text(stored[0], "message"), "kept");
}

TEST_F(JournalDaemonTest, DebugLinesQuoteCallersTextEscapedAndBounded)
{
    ProcessOptions options;
    options.env["G_MESSAGES_DEBUG"] = "all";
    startDaemonWith({}, options);
    // GVariant text: "\n" reaches the daemon as a newline.
    const std::string forged = "'x\\n[E] forged" + std::string(4096, 'a') + "'";
    call("sendEvent", {"121", "1", forged});
    call("sendEventStringAlt", {forged, "INFO_LEVEL", forged});
    call("applyFilter", {forged});

    const std::string log = readFile(daemonLog());
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind("[E] forged", 0), std::string::npos) << line.substr(0, 200);
        EXPECT_LE(line.size(), 1024u) << line.substr(0, 200);
    }
    for (const char *quoted :
         {"sendEvent(eventType = 121, level = 1, message = \"x\\x0a[E] forgedaaa",
          "sendEventStringAlt(eventType = x\\x0a[E] forgedaaa", "applyFilter(filter = \"x\\x0a[E] forgedaaa"})
        EXPECT_NE(log.find(quoted), std::string::npos) << quoted;
}

TEST_F(JournalDaemonTest, PagesStoredEventsAndTellsWhenSomeWereOverwritten)
{
    startDaemon();
    ASSERT_EQ(Process::run({Client, "send", "40", "121", "1", std::string(3000, 'p')}).exitCode, 0);
    const json::object all = page(0);
    const json::array &stored = all.at("events").as_array();
    ASSERT_FALSE(stored.empty());
    const std::int64_t oldest = stored[0].at("id").as_int64();
    EXPECT_GT(oldest, 2) << "the log should have wrapped";
    EXPECT_FALSE(all.at("eventsMissed").as_bool());
    EXPECT_TRUE(page(1).at("eventsMissed").as_bool());
    EXPECT_TRUE(page(0).at("events").as_array().size() == page(1).at("events").as_array().size());

    const auto last = static_cast<std::uint64_t>(stored.back().at("id").as_int64());
    const json::object end = page(last);
    EXPECT_TRUE(end.at("events").as_array().empty());
    EXPECT_FALSE(end.at("hasMore").as_bool());
    EXPECT_FALSE(end.at("eventsMissed").as_bool());

    const auto limited = Process::run({Client, "events", std::to_string(oldest), "10"});
    const json::object ten = json::parse(limited.out).as_object();
    EXPECT_EQ(ten.at("events").as_array().size(), 10u);
    EXPECT_TRUE(ten.at("hasMore").as_bool());
    EXPECT_EQ(ten.at("events").as_array()[0].at("id").as_int64(), oldest + 1);

    bool endOfLog = false;
    for (const auto &event : stored)
        endOfLog = endOfLog || text(event, "event_string") == "end-of-log-file";
    EXPECT_TRUE(endOfLog);
}

TEST_F(JournalDaemonTest, AFilterShapesQueriesAndSendsOnlyMatchingEventsToItsOwner)
{
    startDaemon();
    TempDir work("auditrelayd-watch");
    const auto trigger = work / "go";
    const std::string out = (work / "watch.out").string();
    Process watcher({Client, "watch", trigger.string(), "type=121;", "type=121;"}, {}, out, out);
    ASSERT_TRUE(waitFor([&] { return readFile(out).find("ready") != std::string::npos; })) << readFile(out);
    EXPECT_EQ(lines(readFile(out))[0], "status 0");
    EXPECT_EQ(lines(readFile(out))[1], "status -1");

    EXPECT_EQ(call("sendEvent", {"0", "1", "other type"}).out, "(0,)\n");
    EXPECT_EQ(call("sendEvent", {"121", "1", "wanted"}).out, "(0,)\n");
    std::ofstream(trigger.string()) << "";
    ASSERT_EQ(watcher.wait(std::chrono::seconds(60)), 0);

    std::vector<std::string> filtered;
    int newEvents = 0;
    for (const auto &line : lines(readFile(out))) {
        if (line.empty() || line[0] != '{')
            continue;
        const json::object signal = json::parse(line).as_object();
        if (signal.at("signal").as_string() == "newEventFiltered")
            filtered.push_back(text(signal.at("event"), "message"));
        else
            ++newEvents;
    }
    EXPECT_EQ(filtered, std::vector<std::string>{"wanted"});
    EXPECT_EQ(newEvents, 2);
}

TEST_F(JournalDaemonTest, OnlyPrivilegedCallersNameUsersInFilters)
{
    startDaemon();
    TempDir work("auditrelayd-nobody");
    fs::permissions(work.path(), fs::perms(0777));
    const auto asNobody = [&](std::vector<std::string> args) {
        std::vector<std::string> argv{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", Client};
        argv.insert(argv.end(), args.begin(), args.end());
        return Process::run(argv);
    };
    const auto trigger = (work / "go").string();
    std::ofstream(trigger) << "";
    EXPECT_NE(asNobody({"watch", trigger, "uid=100000;"}).out.find("status -3"), std::string::npos);
    EXPECT_NE(asNobody({"watch", trigger, "cur_user_uuid=<UNKNOWN>;"}).out.find("status -3"), std::string::npos);
    EXPECT_NE(Process::run({Client, "watch", trigger, "uid=100000;"}).out.find("status 0"), std::string::npos);

    // Nobody is logged in: an unprivileged reader is bound to no user and sees nothing of others.
    EXPECT_EQ(call("sendEvent", {"121", "1", "private"}).out, "(0,)\n");
    const auto page = asNobody({"events", "0"});
    ASSERT_EQ(page.exitCode, 0) << page.err;
    EXPECT_TRUE(json::parse(page.out).at("events").as_array().empty()) << page.out;
    EXPECT_EQ(events(0).size(), 2u);
}

TEST_F(JournalDaemonTest, NoEventIsLostUnderConcurrentWriters)
{
    startDaemon();
    writeConfig(BaseConfig);
    TempDir work("auditrelayd-load");
    const auto trigger = work / "go";
    const std::string watchOut = (work / "watch.out").string();
    Process watcher({Client, "watch", trigger.string()}, {}, watchOut, watchOut);
    ASSERT_TRUE(waitFor([&] { return readFile(watchOut).find("ready") != std::string::npos; }));

    std::vector<std::unique_ptr<Process>> writers;
    for (int i = 0; i < 4; ++i) {
        const std::string out = (work / ("writer" + std::to_string(i))).string();
        writers.push_back(std::make_unique<Process>(
            std::vector<std::string>{Client, "send", "500", "0", "1", "writer" + std::to_string(i)}, ProcessOptions{},
            out, out));
    }
    const std::string loop = "for i in $(seq 0 49); do " + std::string(Installed) + " -c '" + config().string() +
                             "' -f '" + logPath.string() + "' -l login-successful loop$1 $i || echo failed $?; done";
    for (int i = 0; i < 2; ++i) {
        const std::string out = (work / ("loop" + std::to_string(i))).string();
        writers.push_back(std::make_unique<Process>(
            std::vector<std::string>{"bash", "-c", loop, "loop", std::to_string(i)}, ProcessOptions{}, out, out));
    }
    for (auto &writer : writers)
        ASSERT_EQ(writer->wait(std::chrono::seconds(120)), 0);
    for (int i = 0; i < 4; ++i) {
        const auto statuses = lines(readFile(work / ("writer" + std::to_string(i))));
        EXPECT_EQ(statuses, std::vector<std::string>(500, "status 0")) << "writer " << i;
    }
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(readFile(work / ("loop" + std::to_string(i))), "") << "loop " << i;

    std::ofstream(trigger.string()) << "";
    ASSERT_EQ(watcher.wait(std::chrono::seconds(30)), 0);

    // The log holds only the newest events; every id since the start reached the watcher once.
    std::multiset<std::string> messages;
    std::vector<std::int64_t> ids;
    for (const auto &line : lines(readFile(watchOut))) {
        if (line.empty() || line[0] != '{')
            continue;
        const json::object signal = json::parse(line).as_object();
        ids.push_back(signal.at("event").at("id").as_int64());
        messages.insert(text(signal.at("event"), "message"));
    }
    ASSERT_FALSE(ids.empty());
    for (std::size_t i = 1; i < ids.size(); ++i)
        ASSERT_EQ(ids[i], ids[i - 1] + 1) << "at " << i;
    for (int w = 0; w < 4; ++w) {
        for (int i = 0; i < 500; ++i)
            ASSERT_EQ(messages.count("writer" + std::to_string(w) + " " + std::to_string(i)), 1u) << w << " " << i;
    }
    for (int l = 0; l < 2; ++l) {
        for (int i = 0; i < 50; ++i)
            ASSERT_EQ(messages.count("loop" + std::to_string(l) + " " + std::to_string(i)), 1u) << l << " " << i;
    }
    const json::array stored = events(0);
    for (std::size_t i = 1; i < stored.size(); ++i)
        ASSERT_EQ(stored[i].at("id").as_int64(), stored[i - 1].at("id").as_int64() + 1);
    EXPECT_EQ(stored.back().at("id").as_int64(), ids.back());
}

TEST_F(JournalDaemonTest, AClientFacingAHeldLockGivesUpWithCodeThree)
{
    const auto direct = client({"-l", "usb-whitelist-changed", "direct"});
    ASSERT_EQ(direct.exitCode, 0) << direct.err;
    // Events the configuration does not name are simply not recorded: no line for each of them.
    EXPECT_EQ(direct.err.find("Can't find section"), std::string::npos) << direct.err;
    const int holder = ::open(logPath.c_str(), O_RDWR);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    const auto result = client({"-l", "usb-whitelist-changed", "refused"});
    ::close(holder);
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_NE(result.err.find("Can't open auditrelayd log-file. Exiting."), std::string::npos);
}

// A damaged line of the configuration costs only what it held: the journal starts and records what
// the rest enables, and says which line it left out. A configuration that is no regular file (a
// FIFO here) fails the start at once instead of hanging it.
TEST_F(JournalDaemonTest, ADamagedConfigurationStillStartsTheJournal)
{
    const fs::path fifo = ram / "fifo.conf";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ProcessOptions bounded;
    bounded.timeout = std::chrono::seconds(60);
    const auto refused = Process::run({Installed, "-c", fifo.string(), "-f", logPath.string()}, bounded);
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    EXPECT_NE(refused.err.find("Error while loading config file"), std::string::npos) << refused.err;

    std::string damaged = BaseConfig;
    damaged.replace(damaged.find("Log-size=131072"), 15, "Log-size 131072\x1b[2J");
    writeConfig(damaged);
    startDaemon();
    EXPECT_EQ(call("sendEvent", {"121", "1", "recorded"}).out, "(0,)\n");
    EXPECT_EQ(text(events().back(), "message"), "recorded");
    const std::string log = readFile(daemonLog());
    EXPECT_NE(log.find("Ignoring line 3 of the config-file \"" + config().string() + "\": \"Log-size 131072\\x1b[2J\""),
              std::string::npos)
        << log;
}

// A client writing directly is killed at each step that makes a record, a header-info file or a
// new size durable; the log must open afterwards with every acknowledged event, ids consecutive.
TEST_F(JournalDaemonTest, KillsAnywhereLeaveEveryAcknowledgedEvent)
{
    if (Process::run({"strace", "-o", "/dev/null", "true"}).exitCode != 0)
        GTEST_SKIP() << "strace cannot trace here";
    std::vector<std::string> acknowledged;
    int counter = 0;
    const auto write = [&](const std::vector<std::string> &strace) {
        const std::string message = "event " + std::to_string(counter++);
        std::vector<std::string> argv = strace;
        for (const auto &arg : programArgs({"-l", "usb-whitelist-changed", message}))
            argv.push_back(arg);
        const auto result = Process::run(argv);
        if (result.exitCode == 0)
            acknowledged.push_back(message);
        return result.exitCode;
    };
    const auto killedAt = [](const std::string &call, int when) {
        return std::vector<std::string>{
            "strace", "-f", "-o", "/dev/null", "-e", "inject=" + call + ":signal=KILL:when=" + std::to_string(when)};
    };
    ASSERT_EQ(write({}), 0);
    for (const std::string call : {"sendfile", "fsync", "fallocate", "ftruncate"}) {
        std::string resized = BaseConfig;
        resized.replace(resized.find("Log-size=131072"), 15, call == "fsync" ? "Log-size=262144" : "Log-size=196608");
        writeConfig(resized);
        EXPECT_NE(write(killedAt(call, 1)), 0) << call;
        ASSERT_EQ(write({}), 0) << "after a kill at " << call;
        writeConfig(BaseConfig);
        ASSERT_EQ(write({}), 0) << "after resizing back from " << call;
    }
    // A resize starts an empty ring; what follows must all be there.
    const std::size_t sinceResize = acknowledged.size() - 1;
    // The first flush makes the record durable, the second the header that commits it.
    const std::vector<std::pair<std::string, int>> points{{"fdatasync", 1}, {"fdatasync", 2}, {"rename", 1}};
    for (const auto &[call, when] : points) {
        EXPECT_NE(write(killedAt(call, when)), 0) << call << " " << when;
        ASSERT_EQ(write({}), 0) << "after a kill at " << call << " " << when;
    }

    startDaemon();
    const json::array stored = events(0);
    const std::vector<std::string> messages = messagesWithoutGaps(stored);
    // A kill after the commit's stores leaves a record its client never saw acknowledged; every
    // acknowledged one is there, in order.
    auto at = messages.begin();
    for (std::size_t i = sinceResize; i < acknowledged.size(); ++i) {
        at = std::find(at, messages.end(), acknowledged[i]);
        EXPECT_NE(at, messages.end()) << acknowledged[i];
    }
    EXPECT_EQ(text(stored.back(), "event_string"), "auditrelayd-started");
    EXPECT_GE(stored.back().at("id").as_int64(), static_cast<std::int64_t>(acknowledged.size()) + 1);
}

// The machine's system-bus configuration with the journal's installed policy as its only addition.
TEST_F(JournalDaemonTest, UnderTheInstalledPolicyOnlyPrivilegedListenersReceiveEveryEvent)
{
    TempDir busDir("auditrelayd-policy-bus");
    fs::permissions(busDir.path(), fs::perms(0755));
    fs::create_directories(busDir / "system.d");
    fs::copy_file(AUDITRELAYD_POLICY, busDir / "system.d/ru.zylnet.SystemLogs.conf");
    std::string configuration = readFile("/usr/share/dbus-1/system.conf");
    const std::string socket = (busDir / "socket").string();
    const std::vector<std::pair<std::string, std::string>> swaps{
        {"<user>messagebus</user>", ""},
        {"<fork/>", ""},
        {"<pidfile>/run/dbus/pid</pidfile>", ""},
        {"<syslog/>", ""},
        {"<listen>unix:path=/run/dbus/system_bus_socket</listen>", "<listen>unix:path=" + socket + "</listen>"},
        {"<includedir>system.d</includedir>", "<includedir>" + (busDir / "system.d").string() + "</includedir>"},
        {"<includedir>/etc/dbus-1/system.d</includedir>", ""},
    };
    for (const auto &[from, to] : swaps) {
        const auto at = configuration.find(from);
        ASSERT_NE(at, std::string::npos) << "the machine's system.conf has no " << from;
        configuration.replace(at, from.size(), to);
    }
    const auto configFile = busDir.write("system.conf", configuration);
    Process dbusDaemon({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + configFile.string()});
    const std::string address = "unix:path=" + socket;
    ASSERT_TRUE(waitFor([&] { return fs::exists(socket); }));
    startDaemon(address);

    TempDir work("auditrelayd-policy");
    fs::permissions(work.path(), fs::perms(0777));
    const auto trigger = work / "go";
    ProcessOptions onPolicyBus;
    onPolicyBus.env["DBUS_SYSTEM_BUS_ADDRESS"] = address;
    const std::string rootOut = (work / "root.out").string();
    const std::string nobodyOut = (work / "nobody.out").string();
    Process root({Client, "watch", trigger.string()}, onPolicyBus, rootOut, rootOut);
    Process nobody({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", Client, "watch", trigger.string()},
                   onPolicyBus, nobodyOut, nobodyOut);
    ASSERT_TRUE(waitFor([&] {
        return readFile(rootOut).find("ready") != std::string::npos &&
               readFile(nobodyOut).find("ready") != std::string::npos;
    })) << readFile(nobodyOut);

    const auto sent = Process::run({"gdbus", "call", "--address", address, "--dest", "ru.zylnet.SystemLogs",
                                    "--object-path", "/ru/zylnet/SystemLogs", "--method",
                                    "ru.zylnet.SystemLogs.sendEvent", "121", "1", "for root only"});
    ASSERT_EQ(sent.out, "(0,)\n") << sent.err;
    ASSERT_TRUE(waitFor([&] { return readFile(rootOut).find("for root only") != std::string::npos; }));
    // The watchers' last call is answered after any signal the daemon sent before it.
    std::ofstream(trigger.string()) << "";
    ASSERT_EQ(root.wait(std::chrono::seconds(60)), 0);
    ASSERT_EQ(nobody.wait(std::chrono::seconds(60)), 0) << readFile(nobodyOut);
    EXPECT_EQ(readFile(nobodyOut).find("newEvent"), std::string::npos) << readFile(nobodyOut);
    EXPECT_NE(readFile(nobodyOut).find("last 2"), std::string::npos) << readFile(nobodyOut);
}

TEST_F(JournalDaemonTest, OnTheSessionBusFiltersAndTheirSignalsStayOnThatBus)
{
    PrivateBus session("auditrelayd-session");
    ProcessOptions onSession;
    onSession.env["DBUS_SESSION_BUS_ADDRESS"] = session.address();
    const std::string log = (ram / "daemon.log").string();
    daemon = std::make_unique<Process>(programArgs({"-b", "SESSION"}), onSession, log, log);
    ASSERT_TRUE(waitForNameOwner(session.address(), "ru.zylnet.SystemLogs")) << readFile(log);
    EXPECT_FALSE(waitForNameOwner(bus->address(), "ru.zylnet.SystemLogs", std::chrono::milliseconds(0)));

    TempDir work("auditrelayd-session-watch");
    const auto trigger = work / "go";
    const std::string out = (work / "watch.out").string();
    ProcessOptions clientOnSession;
    clientOnSession.env["DBUS_SYSTEM_BUS_ADDRESS"] = session.address();
    Process watcher({Client, "watch", trigger.string(), "type=121;"}, clientOnSession, out, out);
    ASSERT_TRUE(waitFor([&] { return readFile(out).find("ready") != std::string::npos; })) << readFile(out);
    EXPECT_EQ(lines(readFile(out))[0], "status 0");

    ProcessOptions clientEnv;
    clientEnv.env["DBUS_SESSION_BUS_ADDRESS"] = session.address();
    const auto sent =
        Process::run(programArgs({"-b", "session", "-l", "usb-whitelist-changed", "on", "session"}), clientEnv);
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    ASSERT_TRUE(waitFor([&] { return readFile(out).find("newEventFiltered") != std::string::npos; })) << readFile(out);
    EXPECT_NE(readFile(out).find("on session"), std::string::npos);
    std::ofstream(trigger.string()) << "";
    EXPECT_EQ(watcher.wait(std::chrono::seconds(60)), 0);
}

TEST_F(JournalDaemonTest, WithoutAuditControlTheDaemonServesWithoutTheRelayAndEndsCleanly)
{
    // The relay must never reach the host's audit system: the daemon runs without the capability.
    const std::vector<std::string> dropped{"setpriv", "--inh-caps=-audit_control,-audit_read,-audit_write",
                                           "--bounding-set=-audit_control,-audit_read,-audit_write", "--"};
    auto check = dropped;
    check.insert(check.end(), {"grep", "^CapEff:", "/proc/self/status"});
    const auto caps = Process::run(check);
    if (caps.exitCode != 0)
        GTEST_SKIP() << "setpriv cannot drop the audit capabilities here: " << caps.err;
    const unsigned long long effective = std::stoull(caps.out.substr(caps.out.find(':') + 1), nullptr, 16);
    ASSERT_EQ(effective & (1ull << 30), 0u) << "CAP_AUDIT_CONTROL is still effective";

    writeConfig(BaseConfig +
                "[audit-eacces]\nEnabled=true\nUsers=*\n"
                "[audit-rules]\nr1=-a always,exit -F path=" +
                (ram / "watched").string() + " -p wa -k wfile\n");
    auto args = dropped;
    const auto program = programArgs();
    args.insert(args.end(), program.begin(), program.end());
    const std::string log = (ram / "daemon.log").string();
    daemon = std::make_unique<Process>(args, ProcessOptions{}, log, log);
    ASSERT_TRUE(waitForNameOwner(bus->address(), "ru.zylnet.SystemLogs")) << readFile(log);
    EXPECT_NE(readFile(log).find("Can't initialize audit. Kernel audit events won't be logged."), std::string::npos)
        << readFile(log);

    EXPECT_EQ(client({"-l", "usb-whitelist-changed", "still", "served"}).exitCode, 0);
    EXPECT_EQ(text(events().back(), "message"), "still served");
    EXPECT_EQ(daemon->stop(SIGTERM), 0) << readFile(log);
}

namespace {

std::size_t occurrences(const std::string &text, const std::string &what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

std::size_t openFiles(pid_t pid)
{
    std::size_t count = 0;
    std::error_code error;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
         it.increment(error))
        ++count;
    return count;
}

/// One of the process's memory sizes from its status file ("VmRSS", "VmHWM"), in KiB.
std::uint64_t residentKiB(pid_t pid, const std::string &field)
{
    for (const auto &line : lines(readFile("/proc/" + std::to_string(pid) + "/status"))) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1));
    }
    ADD_FAILURE() << "no " << field << " for process " << pid;
    return 0;
}

/// Whether one of the process's threads sits in fdatasync (or is stopped at its entry).
bool inFdatasync(pid_t pid)
{
    std::error_code error;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end; !error && it != end;
         it.increment(error)) {
        if (readFile(it->path() / "syscall").rfind(std::to_string(SYS_fdatasync) + " ", 0) == 0)
            return true;
    }
    return false;
}

/// What waits unread in the process's sockets (its bus connection's queue), looked at without
/// taking it; nothing when the kernel does not lend the process's descriptors.
std::optional<std::string> unreadBy(pid_t pid)
{
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (process < 0)
        return std::nullopt;
    std::string queued;
    bool lent = true;
    std::error_code error;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
         it.increment(error)) {
        std::error_code unreadable;
        if (fs::read_symlink(it->path(), unreadable).string().rfind("socket:", 0) != 0)
            continue;
        const int socket = static_cast<int>(syscall(SYS_pidfd_getfd, process, std::stoi(it->path().filename()), 0));
        if (socket < 0) {
            lent = false;
            continue;
        }
        std::vector<char> bytes(1 << 20);
        const ssize_t peeked = recv(socket, bytes.data(), bytes.size(), MSG_PEEK | MSG_DONTWAIT);
        if (peeked > 0)
            queued.append(bytes.data(), static_cast<std::size_t>(peeked));
        ::close(socket);
    }
    ::close(process);
    if (!lent)
        return std::nullopt;
    return queued;
}

/// Whether the process's sockets hold, unread, calls that carry each of the texts.
bool unreadCallsCarry(pid_t pid, const std::vector<std::string> &texts)
{
    const std::optional<std::string> queued = unreadBy(pid);
    return queued && std::all_of(texts.begin(), texts.end(),
                                 [&](const std::string &text) { return queued->find(text) != std::string::npos; });
}

} // namespace

/// Debian's D-Bus proxy for sandboxes, run as nobody in front of the test's bus for one client: it
/// passes the journal's "Identify" on to that client, which may never answer.
class SandboxProxy {
public:
    SandboxProxy(const std::string &busAddress, std::vector<std::string> asNobody)
    {
        fs::permissions(m_work.path(), fs::perms(0777));
        asNobody.insert(asNobody.end(), {"/usr/bin/xdg-dbus-proxy", busAddress, m_socket, "--filter",
                                         "--talk=ru.zylnet.SystemLogs", "--log"});
        m_proxy = std::make_unique<Process>(asNobody, ProcessOptions{}, m_log, m_log);
    }

    static bool installed() { return fs::exists("/usr/bin/xdg-dbus-proxy"); }
    bool listening() const
    {
        return waitFor([&] { return fs::exists(m_socket); });
    }
    bool askedToIdentify() const
    {
        return waitFor([&] { return log().find("kestjailed.Identify") != std::string::npos; });
    }
    std::string log() const { return readFile(m_log); }
    /// The environment of a client that talks through the proxy.
    ProcessOptions client() const
    {
        ProcessOptions options;
        options.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + m_socket;
        return options;
    }
    const TempDir &work() const { return m_work; }

private:
    TempDir m_work{"auditrelayd-proxy"};
    std::string m_socket = (m_work / "proxy.socket").string();
    std::string m_log = (m_work / "proxy.log").string();
    std::unique_ptr<Process> m_proxy;
};

// The journal must serve everybody else while it waits for a proxy's "Identify", and record the
// proxy's event as /proc shows it once the proxy had its time. The daemon is stopped while both
// calls reach it, the stranger's first: it takes them one right after the other, so that root's
// is answered within the second the proxy has, however busy the machine.
TEST_F(JournalDaemonTest, ASandboxProxyThatNeverAnswersIdentifyHoldsUpNobodyElse)
{
    if (!SandboxProxy::installed())
        GTEST_SKIP() << "xdg-dbus-proxy is not installed (scripts/install-deps installs it)";
    startDaemon();
    if (!unreadBy(daemon->pid()))
        GTEST_SKIP() << "the kernel does not lend the daemon's descriptors (pidfd_getfd): " << std::strerror(errno);
    SandboxProxy proxy(bus->address(), asNobody({}));
    ASSERT_TRUE(proxy.listening()) << proxy.log();

    // Root's connection is known before: its next event needs nothing from the bus.
    const auto trigger = proxy.work() / "go";
    const std::string rootOut = (proxy.work() / "root.out").string();
    Process root({Client, "send-twice", trigger.string(), "121", "1", "from root"}, {}, rootOut, rootOut);
    ASSERT_TRUE(waitFor([&] { return readFile(rootOut) == "status 0\n"; })) << readFile(rootOut);

    ASSERT_EQ(kill(daemon->pid(), SIGSTOP), 0);
    const std::string strangerOut = (proxy.work() / "stranger.out").string();
    Process stranger(
        asNobody({"dbus-send", "--system", "--print-reply", "--dest=ru.zylnet.SystemLogs", "/ru/zylnet/SystemLogs",
                  "ru.zylnet.SystemLogs.sendEvent", "uint32:121", "byte:1", "string:from the stranger"}),
        proxy.client(), strangerOut, strangerOut);
    const bool strangerFirst = waitFor([&] { return unreadCallsCarry(daemon->pid(), {"from the stranger"}); });
    std::ofstream(trigger.string()) << "";
    const bool rootNext = waitFor([&] {
        return unreadCallsCarry(daemon->pid(), {"from the stranger", "from root 1"});
    });
    ASSERT_EQ(kill(daemon->pid(), SIGCONT), 0);
    ASSERT_TRUE(strangerFirst && rootNext) << proxy.log();

    EXPECT_EQ(root.wait(std::chrono::seconds(60)), 0) << readFile(rootOut);
    EXPECT_EQ(stranger.wait(std::chrono::seconds(60)), 0) << readFile(strangerOut);
    EXPECT_EQ(readFile(rootOut), "status 0\nstatus 0\n");
    EXPECT_NE(readFile(strangerOut).find("int32 0"), std::string::npos) << readFile(strangerOut);
    EXPECT_NE(proxy.log().find("kestjailed.Identify"), std::string::npos) << proxy.log();
    const json::object fromRoot = storedEvent("from root 1");
    const json::object fromStranger = storedEvent("from the stranger");
    ASSERT_FALSE(fromRoot.empty());
    ASSERT_FALSE(fromStranger.empty());
    EXPECT_EQ(text(fromStranger, "exe"), "/usr/bin/xdg-dbus-proxy");
    EXPECT_EQ(fromStranger.at("ruid").as_int64(), 65534);
    EXPECT_NE(readFile(daemonLog()).find("Couldn't get kestjailed application path"), std::string::npos);
    EXPECT_LT(fromRoot.at("id").as_int64(), fromStranger.at("id").as_int64());
}

// A client behind a silent proxy that sends without waiting for answers cannot grow the daemon: a
// proxy that gave no answer in time is not asked again for its next events, and past a few the
// events waiting for it are answered at once. Ten thousand events of 4 KiB go through; meanwhile
// root's events are answered, and the daemon's resident size stays within a bound.
TEST_F(JournalDaemonTest, ASilentProxyFloodingTheJournalKeepsItsMemoryBounded)
{
    if (!SandboxProxy::installed())
        GTEST_SKIP() << "xdg-dbus-proxy is not installed (scripts/install-deps installs it)";
    // Only root may record login-failed: the stranger's events are identified, then refused.
    writeConfig(BaseConfig + "[login-failed]\nEnabled=true\n");
    startDaemon();
    SandboxProxy proxy(bus->address(), asNobody({}));
    ASSERT_TRUE(proxy.listening()) << proxy.log();
    const std::uint64_t before = residentKiB(daemon->pid(), "VmRSS");

    const auto trigger = proxy.work() / "go";
    const std::string rootOut = (proxy.work() / "root.out").string();
    Process root({Client, "send-when", trigger.string(), "121", "1", "from root"}, {}, rootOut, rootOut);
    ASSERT_TRUE(waitFor([&] { return readFile(rootOut) == "ready\n"; })) << readFile(rootOut);
    const std::string strangerOut = (proxy.work() / "stranger.out").string();
    Process stranger(asNobody({Client, "flood", "10000", "3", "1", std::string(4096, 'f')}), proxy.client(),
                     strangerOut, strangerOut);
    ASSERT_TRUE(proxy.askedToIdentify()) << proxy.log();
    std::ofstream(trigger.string()) << "";

    EXPECT_EQ(root.wait(std::chrono::seconds(60)), 0) << readFile(rootOut);
    EXPECT_EQ(readFile(rootOut), "ready\nstatus 0\n");
    // While the proxy is asked, the events past the few that wait are answered as not written at
    // once; once it has had its time, the stranger's events are taken without asking it again.
    EXPECT_EQ(stranger.wait(std::chrono::seconds(120)), 0) << readFile(strangerOut);
    const std::vector<std::string> answers = lines(readFile(strangerOut));
    ASSERT_GE(answers.size(), 2u);
    EXPECT_EQ(answers.front(), "sent");
    EXPECT_EQ(answers.back(), "status 0");
    for (std::size_t i = 1; i + 1 < answers.size(); ++i)
        EXPECT_EQ(answers[i], "status -3") << i;
    EXPECT_EQ(text(storedEvent("from root"), "event_string"), "usb-whitelist-changed");
    const std::uint64_t peak = residentKiB(daemon->pid(), "VmHWM");
    EXPECT_LT(peak, before + 16 * 1024) << "resident " << before << " KiB before, at most " << peak << " KiB";
}

// Each connection is asked for once and known by its unique name only: a caller never gets the
// identity of another connection, before or after that one left, and a connection that left
// takes its kept /proc files with it.
TEST_F(JournalDaemonTest, EachConnectionKeepsItsOwnIdentityAndForgetsItWhenItLeaves)
{
    writeConfig(BaseConfig + "[login-failed]\nEnabled=true\n");
    startDaemon();
    TempDir work("auditrelayd-callers");
    fs::permissions(work.path(), fs::perms(0777));
    const auto send = [&](bool root, const std::string &message, int count) {
        std::vector<std::string> argv{Client, "send", std::to_string(count), "3", "1", message};
        const auto result = Process::run(root ? argv : asNobody(argv));
        EXPECT_EQ(result.exitCode, 0) << result.err;
    };
    send(true, "warm-up", 1);
    const std::size_t baseline = openFiles(daemon->pid());

    struct Case {
        bool root;
        const char *message;
        int count;
    };
    const Case cases[] = {
        {true, "root", 1},          {false, "nobody", 1},   {true, "root again", 3},
        {false, "nobody again", 3}, {true, "root last", 1},
    };
    for (const Case &c : cases)
        send(c.root, c.message, c.count);
    std::multiset<std::string> recorded;
    for (const auto &event : events(0)) {
        const std::string message = text(event, "message");
        recorded.insert(message.substr(0, message.rfind(' ')));
        if (message.rfind("root", 0) == 0) {
            EXPECT_EQ(event.at("ruid").as_int64(), 0) << message;
        }
    }
    for (const Case &c : cases)
        EXPECT_EQ(recorded.count(c.message), c.root ? static_cast<std::size_t>(c.count) : 0u) << c.message;

    // Every connection above has left: its files are closed once the bus says so.
    EXPECT_TRUE(waitFor([&] { return openFiles(daemon->pid()) <= baseline; }))
        << openFiles(daemon->pid()) << " files open, " << baseline << " before";
}

// Any local user may install filters as often as it likes: what its refused filters write to the
// log is limited per user.
TEST_F(JournalDaemonTest, RefusedFiltersFromOneCallerAreWarnedAboutAFewTimes)
{
    startDaemon();
    for (const char *filter : {"uid=0;", "type=1"}) {
        SCOPED_TRACE(filter);
        const auto applied = Process::run(asNobody({Client, "filters", "200", filter}));
        ASSERT_EQ(applied.exitCode, 0) << applied.err;
        EXPECT_EQ(lines(applied.out), std::vector<std::string>(200, "status -3"));
    }
    const std::string log = readFile(daemonLog());
    EXPECT_GE(occurrences(log, "65534 is not in kestrane-system group"), 1u);
    EXPECT_LE(occurrences(log, "65534 is not in kestrane-system group"), 5u);
    EXPECT_LE(occurrences(log, "no ending ';' in filter") + occurrences(log, "uid validation: not authorized"), 5u);
}

// Clearing a filter that is not there, replacing one, and leaving with one cleared are warned
// about, and any local user may do each as often as it likes: the warnings count against the
// caller's few lines a minute. Root is counted like anyone. The debug lines tell when the journal
// saw a connection leave.
TEST_F(JournalDaemonTest, FiltersClearedOrReplacedOverAndOverAreWarnedAboutAFewTimes)
{
    ProcessOptions debug;
    debug.env["G_MESSAGES_DEBUG"] = "all";
    startDaemonWith({}, debug);
    struct Case {
        bool nobody;
        const char *filter;
        std::vector<std::string> statuses;
        const char *warning;
    };
    std::vector<std::string> replaced(20, "status -1");
    replaced.front() = "status 0";
    const Case cases[] = {
        {true, "", std::vector<std::string>(20, "status 0"), "No filter for connection"},
        {false, "type=1;", replaced, "Overriding filter for existing connection."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.warning);
        const std::vector<std::string> argv{Client, "filters", "20", c.filter};
        const auto applied = Process::run(c.nobody ? asNobody(argv) : argv);
        ASSERT_EQ(applied.exitCode, 0) << applied.err;
        EXPECT_EQ(lines(applied.out), c.statuses);
        const std::size_t warned = occurrences(readFile(daemonLog()), c.warning);
        EXPECT_GE(warned, 1u);
        EXPECT_LE(warned, 5u);
    }
    // Each of 8 connections of the same user installs a filter, clears it and leaves: its watch
    // finds no filter, which is that user's line.
    for (int i = 0; i < 8; ++i) {
        const auto left = Process::run(asNobody({Client, "watch", "/", "type=1;", ""}));
        ASSERT_EQ(left.exitCode, 0) << left.err;
    }
    ASSERT_TRUE(waitFor([&] { return occurrences(readFile(daemonLog()), "Stopped watching") >= 8; }));
    EXPECT_LE(occurrences(readFile(daemonLog()), "No filter for connection"), 5u);
}

// The bus vouches for the process that made a connection, as it was then. A process that runs
// as another user now (the one that connected, after changing its user, or another that took its
// pid) is not that process: its facts are not recorded as the caller's, and the event names no
// program. The ids the bus vouches for still decide and are recorded.
TEST_F(JournalDaemonTest, AConnectionWhoseProcessNoLongerIsTheOneThatConnectedNamesNoProgram)
{
    startDaemon();
    const auto sent = Process::run({Client, "send-as", "65534", "121", "1", "changed user"});
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_EQ(sent.out, "status 0\n");
    const json::object event = storedEvent("changed user");
    ASSERT_FALSE(event.empty());
    EXPECT_EQ(text(event, "exe"), "<UNKNOWN>");
    EXPECT_EQ(event.at("ruid").as_int64(), 0);
    EXPECT_EQ(event.at("euid").as_int64(), 0);
    EXPECT_EQ(event.at("ppid").as_int64(), -1);
}

// Any local user may send unknown type and level names: the warnings about them are limited per
// user, so that one caller can neither grow the log nor drown out others' lines.
TEST_F(JournalDaemonTest, UnknownNamesFromOneCallerAreWarnedAboutAFewTimes)
{
    startDaemon();
    const auto sent = Process::run(asNobody({Client, "send-names", "200", "usb-whitelist-changed", "info", "x"}));
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_EQ(lines(sent.out), std::vector<std::string>(200, "status -2"));
    const std::size_t warned = occurrences(readFile(daemonLog()), "Unknown level.");
    EXPECT_GE(warned, 1u);
    EXPECT_LE(warned, 5u);
    // Root's own line is not among those dropped.
    EXPECT_EQ(call("sendEventStringAlt", {"usb-whitelist-changed", "info", "x"}).out, "(-2,)\n");
    EXPECT_EQ(occurrences(readFile(daemonLog()), "Unknown level."), warned + 1);
}

// Who is logged in, who the current user is and the last login user's GECOS uuid are followed
// through their change signals and files, not asked for each event; every change shows in the
// next events.
TEST_F(JournalDaemonTest, FollowsLoginsAndTheCurrentUserWithoutAskingForEachEvent)
{
    startDaemon();
    // Only this test records: the next event gets the next id. gdbus prints the stored event.
    std::uint64_t last = 1;
    const auto uuidOfNext = [&] {
        EXPECT_EQ(call("sendEvent", {"121", "1", "event"}).out, "(0,)\n");
        const std::string page = call("getNEventsAfterId", {std::to_string(last++), "1"}).out;
        const std::string key = "'cur_user_uuid': <'";
        const auto at = page.find(key);
        EXPECT_NE(at, std::string::npos) << page;
        return at == std::string::npos
                   ? std::string()
                   : page.substr(at + key.size(), page.find('\'', at + key.size()) - at - key.size());
    };
    const std::string listUsersBefore = std::to_string(bus->loginManagerCalls("ListUsers"));

    EXPECT_EQ(uuidOfNext(), "<UNKNOWN>");
    bus->logIn(100000);
    EXPECT_EQ(uuidOfNext(), "{00000000-0000-0000-0000-000000100000}");
    const auto asked = bus->userManager().records().size();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(uuidOfNext(), "{00000000-0000-0000-0000-000000100000}");
    EXPECT_EQ(bus->userManager().records().size(), asked) << "the user manager was asked again without a change";
    bus->changeCurrentUser(100001);
    EXPECT_EQ(uuidOfNext(), "{00000000-0000-0000-0000-000000100001}");
    bus->logOut(100000);
    EXPECT_EQ(uuidOfNext(), "<UNKNOWN>");
    bus->logIn(100001);
    EXPECT_EQ(uuidOfNext(), "{00000000-0000-0000-0000-000000100001}");
    bus->logOut(100001);
    EXPECT_EQ(std::to_string(bus->loginManagerCalls("ListUsers")), listUsersBefore);

    // Nobody logged in: the last login user's GECOS field tells, as its files say now.
    std::ofstream("/etc/passwd", std::ios::app)
        << "guest:x:100002:100002:Guest,{00000000-0000-0000-0000-00000000abcd}:/nonexistent:/bin/sh\n";
    std::ofstream("/etc/environment") << "LAST_LOGIN_UID=100002\n";
    EXPECT_TRUE(waitFor([&] { return uuidOfNext() == "{00000000-0000-0000-0000-00000000abcd}"; }));
    std::ofstream("/etc/environment") << "LAST_LOGIN_UID=100000\n";
    EXPECT_TRUE(waitFor([&] { return uuidOfNext() == "<UNKNOWN>"; }));
}

// Once a connection is known, its events open no file, ask neither the bus nor the login manager,
// and a state that lasts (nobody logged in, no environment file) is logged once.
TEST_F(JournalDaemonTest, AnEventOfAKnownConnectionOpensNothingAndLogsNoRepeatedWarnings)
{
    fs::remove("/etc/environment");
    startDaemon();
    TempDir work("auditrelayd-cost");
    const std::string trace = (work / "trace").string();
    const std::string tracer = (work / "tracer.log").string();
    Process strace(
        {"strace", "-f", "-e", "trace=open,openat,openat2", "-o", trace, "-p", std::to_string(daemon->pid())}, {},
        tracer, tracer);
    if (!waitFor([&] { return readFile(tracer).find("attached") != std::string::npos; }))
        GTEST_SKIP() << "strace cannot trace here: " << readFile(tracer);
    const auto sent = Process::run({Client, "send", "30", "121", "1", "cost"});
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    strace.stop(SIGINT);

    // The connecting process's files, read once for its thirty events: its start time before and
    // after its status and command line.
    const std::string opened = readFile(trace);
    EXPECT_LE(occurrences(opened, "openat("), 4u) << opened;
    EXPECT_EQ(occurrences(opened, "openat("), occurrences(opened, "openat(AT_FDCWD, \"/proc/")) << opened;
    const std::string log = readFile(daemonLog());
    EXPECT_EQ(occurrences(log, "No users are logged in at the moment"), 1u) << log;
    EXPECT_LE(occurrences(log, "Can't open environment file"), 1u) << log;
    EXPECT_LE(occurrences(log, "Couldn't get current user uuid"), 1u) << log;
}

// Events that arrive while a flush runs wait for it and are committed together by the next flush;
// none is answered before the flush that made its record durable. Three senders make themselves
// known with one event each; then a tracer holds the daemon's committing thread in the flush of a
// fourth sender's event while the three send again. The daemon's bus socket, looked at without
// taking anything, tells when their calls have reached it.
TEST_F(JournalDaemonTest, EventsArrivingDuringAFlushShareTheNextOne)
{
    ProcessOptions debug;
    debug.env["G_MESSAGES_DEBUG"] = "all";
    startDaemonWith({}, debug);
    if (!unreadBy(daemon->pid()))
        GTEST_SKIP() << "the kernel does not lend the daemon's descriptors (pidfd_getfd): " << std::strerror(errno);
    TempDir work("auditrelayd-group");
    const fs::path trigger = work / "go";
    std::vector<std::unique_ptr<Process>> senders;
    std::vector<std::string> outputs;
    for (const std::string message : {"second", "third", "fourth"}) {
        outputs.push_back((work / message).string());
        senders.push_back(std::make_unique<Process>(
            std::vector<std::string>{Client, "send-twice", trigger.string(), "121", "1", message}, ProcessOptions{},
            outputs.back(), outputs.back()));
        ASSERT_TRUE(waitFor([&] { return readFile(outputs.back()) == "status 0\n"; })) << readFile(outputs.back());
    }

    const std::string tracer = (work / "tracer.log").string();
    auto hold = std::make_unique<Process>(
        std::vector<std::string>{"strace", "-f", "-o", "/dev/null", "-e", "trace=fdatasync", "-e",
                                 "inject=fdatasync:delay_enter=600000000", "-p", std::to_string(daemon->pid())},
        ProcessOptions{}, tracer, tracer);
    if (!waitFor([&] { return readFile(tracer).find("attached") != std::string::npos; }))
        GTEST_SKIP() << "strace cannot hold a thread here: " << readFile(tracer);
    const std::string firstOutput = (work / "first").string();
    Process first({Client, "send", "1", "121", "1", "first"}, {}, firstOutput, firstOutput);
    ASSERT_TRUE(waitFor([&] { return inFdatasync(daemon->pid()); })) << readFile(daemonLog());
    std::ofstream(trigger.string()).put('\n');
    ASSERT_TRUE(waitFor([&] {
        return unreadCallsCarry(daemon->pid(), {"second 1", "third 1", "fourth 1"});
    })) << readFile(daemonLog());
    EXPECT_EQ(readFile(firstOutput), "") << "answered before its flush";
    for (const auto &output : outputs)
        EXPECT_EQ(readFile(output), "status 0\n") << "answered before its flush: " << output;

    hold->stop(SIGINT);
    EXPECT_EQ(first.wait(std::chrono::seconds(30)), 0) << readFile(firstOutput);
    EXPECT_EQ(readFile(firstOutput), "status 0\n");
    for (std::size_t i = 0; i < senders.size(); ++i) {
        EXPECT_EQ(senders[i]->wait(std::chrono::seconds(30)), 0) << readFile(outputs[i]);
        EXPECT_EQ(readFile(outputs[i]), "status 0\nstatus 0\n");
    }
    const json::array stored = events(1);
    ASSERT_EQ(stored.size(), 7u);
    for (std::size_t i = 1; i < stored.size(); ++i)
        EXPECT_EQ(stored[i].at("id").as_int64(), stored[i - 1].at("id").as_int64() + 1);
    EXPECT_EQ(text(stored[3], "message"), "first 0");
    EXPECT_NE(readFile(daemonLog()).find("Committed 3 events"), std::string::npos) << readFile(daemonLog());
}

// The daemon killed at each of its first flushes while four connections send: every event that
// was answered is in the log afterwards, and the ids run on without a gap.
TEST_F(JournalDaemonTest, KillingTheDaemonAtAnyFlushLosesNoAnsweredEvent)
{
    if (Process::run({"strace", "-o", "/dev/null", "true"}).exitCode != 0)
        GTEST_SKIP() << "strace cannot trace here";
    TempDir work("auditrelayd-kill");
    std::vector<std::string> answered;
    for (const int when : {3, 4, 7, 8}) {
        const std::string round = "kill" + std::to_string(when);
        startDaemonWith(
            {"strace", "-f", "-o", "/dev/null", "-e", "inject=fdatasync:signal=KILL:when=" + std::to_string(when)}, {});
        std::vector<std::unique_ptr<Process>> writers;
        for (int i = 0; i < 4; ++i) {
            const std::string out = (work / (round + "-" + std::to_string(i))).string();
            writers.push_back(std::make_unique<Process>(
                std::vector<std::string>{Client, "send", "20", "121", "1", round + "-" + std::to_string(i)},
                ProcessOptions{}, out, out));
        }
        for (auto &writer : writers)
            writer->wait(std::chrono::seconds(60));
        ASSERT_TRUE(daemon->wait(std::chrono::seconds(60))) << "the daemon outlived its kill at flush " << when;
        for (int i = 0; i < 4; ++i) {
            const auto statuses = lines(readFile(work / (round + "-" + std::to_string(i))));
            for (std::size_t n = 0; n < statuses.size() && statuses[n] == "status 0"; ++n)
                answered.push_back(round + "-" + std::to_string(i) + " " + std::to_string(n));
        }
    }
    startDaemon();
    const std::vector<std::string> stored = messagesWithoutGaps(events(0));
    const std::set<std::string> messages(stored.begin(), stored.end());
    EXPECT_FALSE(answered.empty());
    for (const auto &message : answered)
        EXPECT_EQ(messages.count(message), 1u) << message;
}

namespace {

/// Fills the log at `path` as a daemon that recorded events of a kibibyte until its ring of the
/// default size went round once would have left it (type usb-whitelist-changed, no user, no
/// program); how many records it then holds. The test process writes it itself, in commits of many
/// records, each a copy of one built record with its id in place: a full log in a fraction of a
/// second instead of tens of thousands of calls.
std::size_t fillDefaultLog(const fs::path &path)
{
    using namespace Auditrelayd;
    reset_event_table();
    EXPECT_EQ(open_log(path.c_str(), 0), 0);
    const proc_info info;
    // Every id takes the same room: one message length gives every record a kibibyte.
    constexpr std::uint64_t Marker = 0x0123456789abcdefull;
    std::string message;
    for (std::size_t size; (size = build_record(Marker, 1, 121, INFO_LEVEL, info, message).size()) < 1024;)
        message.append((1024 - size) / 2 + 1, 'q');
    while (build_record(Marker, 1, 121, INFO_LEVEL, info, message).size() > 1024)
        message.pop_back();
    const std::vector<unsigned char> model = build_record(Marker, now_usec(), 121, INFO_LEVEL, info, message);
    const auto marker = reinterpret_cast<const unsigned char *>(&Marker);
    const auto idAt = std::search(model.begin() + RecordHeaderSize, model.end(), marker, marker + sizeof Marker);
    EXPECT_NE(idAt, model.end());
    const std::size_t records = settings().logFileSize / 1024 + 1024;
    std::vector<std::vector<unsigned char>> batch(4096, model);
    for (std::size_t done = 0; done < records;) {
        const std::size_t count = std::min(batch.size(), records - done);
        std::vector<EventRecord *> pointers;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t id = get_next_event_id() + i;
            std::memcpy(batch[i].data() + (idAt - model.begin()), &id, sizeof id);
            pointers.push_back(reinterpret_cast<EventRecord *>(batch[i].data()));
        }
        for (std::size_t from = 0; from < pointers.size();) {
            std::size_t written = 0;
            bool wrapped = false;
            EXPECT_EQ(write_events_ex(pointers.data() + from, pointers.size() - from, &written, &wrapped), 0);
            from += written;
        }
        done += count;
    }
    std::size_t held = 0;
    for (const EventRecord *record = get_first_event(); record; record = get_next_event(record))
        ++held;
    EXPECT_EQ(get_first_event()->length, 1024u);
    close_log();
    return held;
}

/// The median of the numbers, one a line.
double medianOf(const std::string &numbers)
{
    std::vector<double> values;
    for (const auto &line : lines(numbers))
        values.push_back(std::stod(line));
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

// A query walks the log on the main loop while root's events are committed on the reading thread:
// no walk may hold a commit up. Four strangers loop over a full log of the default size with a
// filter that matches nothing (the costliest walk there is); meanwhile root's events are answered
// about as fast as when nobody queries: within ten times that, or an eighth of one whole walk where
// the machine is so busy that this is more (it slows the walks alike), where a commit that waited
// for walks would wait half a walk.
TEST_F(JournalDaemonTest, StrangersQueriesOverAFullLogHoldUpNoEvent)
{
    writeConfig("[General]\nMode=enforcing\n[usb-whitelist-changed]\nEnabled=true\nUsers=*\n");
    const std::size_t held = fillDefaultLog(logPath);
    EXPECT_GT(held, 49000u);
    startDaemon();
    const auto oldest = Process::run({Client, "events", "0", "2"});
    ASSERT_EQ(json::parse(oldest.out).at("events").as_array().size(), 2u) << oldest.out;
    TempDir work("auditrelayd-queries");
    fs::permissions(work.path(), fs::perms(0777));
    const auto roundTrips = [&] {
        const auto sent = Process::run({Client, "send-timed", "25", "121", "1", "root"});
        EXPECT_EQ(sent.exitCode, 0) << sent.err;
        return medianOf(sent.out) / 1000;
    };
    const double idle = roundTrips();
    const auto walked = Process::run(asNobody({Client, "walk", "type=1;"}));
    ASSERT_EQ(walked.exitCode, 0) << walked.err;
    const double walk = std::stod(walked.out);

    const fs::path trigger = work / "stop";
    std::vector<std::unique_ptr<Process>> strangers;
    std::vector<std::string> outputs;
    for (int i = 0; i < 4; ++i) {
        outputs.push_back((work / ("stranger" + std::to_string(i))).string());
        strangers.push_back(std::make_unique<Process>(asNobody({Client, "query-loop", trigger.string(), "type=1;"}),
                                                      ProcessOptions{}, outputs.back(), outputs.back()));
    }
    // Each is inside its walk: it has had a page.
    for (const auto &output : outputs)
        ASSERT_TRUE(waitFor([&] { return readFile(output).find("page") != std::string::npos; })) << readFile(output);
    const double flooded = roundTrips();
    std::ofstream(trigger.string()) << "";
    for (std::size_t i = 0; i < strangers.size(); ++i)
        EXPECT_EQ(strangers[i]->wait(std::chrono::seconds(60)), 0) << readFile(outputs[i]);

    std::cout << "root's sendEvent, median of 25 (ms): " << idle << " idle, " << flooded
              << " beside four strangers' queries over " << held << " stored events (one walk " << walk << " ms)"
              << std::endl;
    EXPECT_LT(flooded, std::max(10 * idle, walk / 8)) << "idle " << idle << " ms, one walk " << walk << " ms";
}

// Who makes a query or installs a filter is the caller seam's answer for the connection: the bus is
// asked once however many calls the connection makes (the monitor sees every call to the bus).
TEST_F(JournalDaemonTest, QueriesAndFiltersAskTheBusForTheirCallerOncePerConnection)
{
    startDaemon();
    EXPECT_EQ(call("sendEvent", {"121", "1", "stored"}).out, "(0,)\n");
    TempDir work("auditrelayd-monitor");
    const std::string watched = (work / "monitor.out").string();
    Process monitor({"dbus-monitor", "--address", bus->address(), "--profile"}, {}, watched, watched);
    ASSERT_TRUE(waitFor([&] { return readFile(watched).find("NameAcquired") != std::string::npos; }))
        << readFile(watched);

    const auto pages = Process::run(asNobody({Client, "filtered-pages", "3", "type=121;"}));
    ASSERT_EQ(pages.exitCode, 0) << pages.err;
    EXPECT_EQ(pages.out, "status 0\nevents 0\nevents 0\nevents 0\n") << "a stranger sees none of root's events";
    const auto root = Process::run({Client, "filtered-pages", "2", "type=121;"});
    EXPECT_EQ(root.out, "status 0\nevents 1\nevents 1\n");
    // The monitor has seen the last call once it sees a call made after it.
    EXPECT_EQ(call("getLastEventId", {}).exitCode, 0);
    ASSERT_TRUE(waitFor([&] { return readFile(watched).find("getLastEventId") != std::string::npos; }));
    EXPECT_EQ(occurrences(readFile(watched), "\tGetConnectionCredentials"), 2u) << readFile(watched);
}

// SIGTERM while events pour in, from senders that wait for each answer and from senders that do
// not: the daemon finishes what its reading thread commits before the writer and the log go, ends
// with status 0, and every answered event is in the log when it starts again.
TEST_F(JournalDaemonTest, StoppedDuringAFloodTheDaemonEndsCleanlyWithEveryAnsweredEvent)
{
    // Large enough that nothing answered is pushed out.
    std::string roomy = BaseConfig;
    roomy.replace(roomy.find("Log-size=131072"), 15, "Log-size=16777216");
    writeConfig(roomy);
    startDaemon();
    TempDir work("auditrelayd-stop");
    std::vector<std::unique_ptr<Process>> senders;
    std::vector<std::string> waiting;
    for (int i = 0; i < 4; ++i) {
        const std::string name = (i % 2 ? "waiting" : "flood") + std::to_string(i);
        const std::string out = (work / name).string();
        std::vector<std::string> argv{Client, i % 2 ? "send" : "flood", "1000", "121", "1", name};
        senders.push_back(std::make_unique<Process>(argv, ProcessOptions{}, out, out));
        if (i % 2)
            waiting.push_back(name);
    }
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(waiting.begin(), waiting.end(),
                           [&](const std::string &name) { return lines(readFile(work / name)).size() >= 20; });
    }));
    EXPECT_EQ(daemon->stop(SIGTERM), 0) << readFile(daemonLog());
    const std::string log = readFile(daemonLog());
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
    EXPECT_NE(log.find("Got a signal. Exiting."), std::string::npos) << log;
    for (auto &sender : senders)
        sender->wait(std::chrono::seconds(60));

    startDaemon();
    const auto all = Process::run({Client, "all-events", "0"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    const json::value parsed = json::parse(all.out);
    std::set<std::string> stored;
    for (const auto &event : parsed.at("events").as_array())
        stored.insert(text(event, "message"));
    for (const std::string &name : waiting) {
        const auto statuses = lines(readFile(work / name));
        std::size_t answered = 0;
        std::vector<std::string> lost;
        for (; answered < statuses.size() && statuses[answered] == "status 0"; ++answered) {
            if (!stored.count(name + " " + std::to_string(answered)))
                lost.push_back(std::to_string(answered));
        }
        EXPECT_GE(answered, 20u) << name;
        EXPECT_TRUE(lost.empty()) << name << " lost " << lost.size() << " answered events, the first "
                                  << (lost.empty() ? "" : lost[0]);
    }
}

// The journal runs as root and does what its configuration in /etc/zyl says: a file that another
// user than root may change is refused, and with it the start.
TEST_F(JournalDaemonTest, AConfigurationThatOthersMayChangeFailsTheStart)
{
    const fs::path installed = "/etc/zyl/auditrelayd.conf";
    fs::create_directories(installed.parent_path());
    struct Case {
        uid_t owner;
        gid_t group;
        mode_t mode;
        const char *says;
    };
    const Case cases[] = {
        {65534, 65534, 0666, "its owner uid 65534, its group gid 65534 and any user (mode 0666)"},
        {65534, 0, 0644, "its owner uid 65534 (mode 0644)"},
        {0, 65534, 0660, "its group gid 65534 (mode 0660)"},
        {0, 0, 0602, "any user (mode 0602)"},
    };
    ProcessOptions bounded;
    bounded.timeout = std::chrono::seconds(60);
    for (const Case &c : cases) {
        std::ofstream(installed) << BaseConfig;
        ASSERT_EQ(chown(installed.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(installed.c_str(), c.mode), 0);
        const auto refused = Process::run({Installed, "-f", logPath.string()}, bounded);
        EXPECT_EQ(refused.exitCode, 1) << c.says << ": " << refused.err;
        EXPECT_NE(refused.err.find("Error while loading config file \"/etc/zyl/auditrelayd.conf\": refused, as users "
                                   "other than root may change it: " +
                                   std::string(c.says)),
                  std::string::npos)
            << refused.err;
    }
    ASSERT_EQ(chown(installed.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(installed.c_str(), 0644), 0);
    const std::string log = daemonLog().string();
    daemon = std::make_unique<Process>(std::vector<std::string>{Installed, "-f", logPath.string()}, ProcessOptions{},
                                       log, log);
    ASSERT_TRUE(waitForNameOwner(bus->address(), "ru.zylnet.SystemLogs")) << readFile(log);
}

// A name or value that the journal cannot use is read as nothing at all, which silently records
// less: each is said once, with its line. A repeated group is read as one with the first, its
// repeated key's last value counting, as GLib reads key files.
TEST_F(JournalDaemonTest, EachNameOrValueTheConfigurationCannotUseIsSaidOnceWithItsLine)
{
    writeConfig("[General]\n"
                "Mode=enforcing\n"
                "Log-sise=131072\n"
                "[usb-whitelist-changed]\n"
                "Enabled=true\n"
                "Users=*\n"
                "[login-sucessful]\n"
                "Enabled=true\n"
                "[login-failed]\n"
                "Enabled=yes-please\n"
                "[auth-failed]\n"
                "Enabled=true\n"
                "Users=nosuchuser,100000\n"
                "Colour=red\n"
                "[usb-whitelist-changed]\n"
                "Enabled=false\n");
    startDaemon();
    const std::string path = config().string();
    const std::string expected[] = {
        "Unknown option \"Log-sise\" in section [General] at line 3 of the config-file \"" + path + "\". Ignoring it.",
        "Unknown section [login-sucessful] at line 7 of the config-file \"" + path + "\". Ignoring it.",
        "Wrong value of the config-file option [login-failed]: \"Enabled\": \"yes-please\" (line 10). The event is not "
        "recorded.",
        "Wrong user \"nosuchuser\" in config-file for event \"auth-failed\" (line 13). Skipping.",
        "Unknown option \"Colour\" in section [auth-failed] at line 14 of the config-file \"" + path +
            "\". Ignoring it.",
        "Section [usb-whitelist-changed] at line 15 of the config-file \"" + path + "\" repeats the one at line 4",
        "Option \"Enabled\" of section [usb-whitelist-changed] at line 16 of the config-file \"" + path +
            "\" repeats the one at line 5: the value at line 16 counts",
    };
    const std::string log = readFile(daemonLog());
    for (const std::string &line : expected)
        EXPECT_EQ(occurrences(log, line), 1u) << line << "\n" << log;
    EXPECT_EQ(call("sendEvent", {"121", "1", "not recorded"}).out, "(0,)\n");
    EXPECT_EQ(call("getLastEventId", {}).out, "(uint64 0,)\n");
}

// Mistakes on the command line are errors: they go to standard error with their exit code, and
// nothing to standard output. The program's texts, GLib's among them, come in the characters of
// the environment's locale.
TEST_F(JournalDaemonTest, CommandLineMistakesGoToStandardErrorInTheLocalesCharacters)
{
    struct Case {
        std::vector<std::string> args;
        int code;
        const char *says;
    };
    const Case cases[] = {
        {{"--no-such-option"}, 1, "Can't parse command line options: Unknown option --no-such-option\n"},
        {{"-b", "tcp"}, 1, "Unsupported bus type: \"tcp\". Can be \"system\" or \"session\".\n"},
        {{"left", "over"}, 1, "Unknown command line options.\n\nUsage:"},
        {{"-l", "no-such-event"},
         2,
         "Unknown event type.\n\nSupported events identifiers:\n        login-successful\n"},
        {{"-l", "login-successful", "-i", "loud"}, 1, "Unsupported event importance level: \"loud\"."},
    };
    ProcessOptions utf8;
    utf8.env["LC_ALL"] = "C.UTF-8";
    for (const Case &c : cases) {
        const auto result = Process::run(programArgs(c.args), utf8);
        EXPECT_EQ(result.exitCode, c.code) << c.args[0];
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "") << c.args[0];
    }
    std::string unsized = BaseConfig;
    unsized.erase(unsized.find("Log-size=131072\n"), 16);
    writeConfig(unsized);
    const auto quoted = Process::run(programArgs({"-l", "usb-whitelist-changed", "direct"}), utf8);
    EXPECT_NE(quoted.err.find("Key file does not have key “Log-size” in group “General”"), std::string::npos)
        << quoted.err;
}
