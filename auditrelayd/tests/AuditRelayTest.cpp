/*
 * Drives the audit relay without the kernel: recorded audit lines enter through a queue in place
 * of the netlink socket, rules end up in a list, and relayed events are read back from a ring log.
 * A test writes its configuration, calls start(), then feeds lines or changes the file system and
 * checks what came out. The relay owns the fake connection and sender, while the fixture keeps a
 * borrowed pointer to the first and shares the rule list of the second. Tracker threads may log
 * and send rules while the test thread looks on, so the captured lines and the rule list each have
 * a mutex.
 */
#include "AuditRelay.h"
#include "AuditRules.h"
#include "EventPipeline.h"
#include "EventTable.h"
#include "JournalTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/WaitFor.h"

#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <libaudit.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using namespace Auditrelayd;
using namespace AuditrelaydTest;
namespace fs = std::filesystem;

namespace {

/// Every GLib log line of the process, from any thread.
class LogCapture {
public:
    // Built on first use and kept for the whole process, because GLib lets the log writer be set
    // only once. SetUp makes the first call, so the writer is in place before a test starts the
    // relay.
    static LogCapture &instance()
    {
        static LogCapture capture;
        return capture;
    }

    // Looks for the text inside single lines, so a text that spans two log calls is not found.
    // Lines stay until clear(), so a check can also match something logged earlier in the same
    // test.
    bool contains(const std::string &text) const
    {
        std::lock_guard lock(mutex_);
        for (const auto &line : lines_)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    LogCapture() { g_log_set_writer_func(write, this, nullptr); }

    // GLib calls this on whichever thread logs. A custom writer gets debug messages whatever
    // G_MESSAGES_DEBUG says, so a debug line missing from the capture was not logged at all,
    // rather than filtered here.
    static GLogWriterOutput write(GLogLevelFlags level, const GLogField *fields, gsize count, gpointer self)
    {
        auto *capture = static_cast<LogCapture *>(self);
        for (gsize i = 0; i < count; ++i) {
            if (g_strcmp0(fields[i].key, "MESSAGE") == 0) {
                std::lock_guard lock(capture->mutex_);
                capture->lines_.emplace_back(static_cast<const char *>(fields[i].value));
            }
        }
        (void)level;
        // Reporting the line as handled keeps GLib from falling back to its default writer, so
        // nothing is printed.
        return G_LOG_WRITER_HANDLED;
    }

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

/// Takes the rules instead of the kernel; can hold a rule's reply back until released.
class RecordingSender : public RuleSender {
public:
    // Held by shared_ptr from both the fixture and the sender, so a test can still read the rules
    // after the relay has closed and destroyed its sender.
    struct Shared {
        std::mutex mutex;
        std::condition_variable released;
        std::vector<std::string> rules;
        bool hold = false;
        bool waiting = false;

        // Returns a copy made under the lock, so the caller can compare it while a tracker thread
        // adds more.
        std::vector<std::string> taken()
        {
            std::lock_guard lock(mutex);
            return rules;
        }
        void release()
        {
            std::lock_guard lock(mutex);
            hold = false;
            released.notify_all();
        }
    };

    explicit RecordingSender(std::shared_ptr<Shared> shared)
        : shared_(std::move(shared))
    {
    }

    // Keeps the rule's text and ignores its binary form. The text is stored only after the wait,
    // so a held rule does not show up in taken() before release().
    bool add(audit_rule_data *, const char *text) override
    {
        std::unique_lock lock(shared_->mutex);
        // Set and cleared under the mutex that only the wait gives up, so another thread that
        // locks it sees true only while this call is really blocked.
        shared_->waiting = true;
        shared_->released.wait(lock, [&] { return !shared_->hold; });
        shared_->waiting = false;
        shared_->rules.emplace_back(text);
        return true;
    }

private:
    std::shared_ptr<Shared> shared_;
};

/// Recorded audit messages in place of the kernel's netlink socket.
class RecordedConnection : public AuditConnection {
public:
    // There is no descriptor to poll; feed() calls the read handler itself.
    int fd() const override { return -1; }
    int enabled() override { return 1; }
    bool enable() override { return true; }
    void set_rate_limit(unsigned limit) override { rateLimit = limit; }
    bool register_daemon() override { return true; }
    void print_state() override {}
    // Gives the messages in the order they were queued and returns false once the queue is empty,
    // leaving both arguments untouched.
    bool next(int &type, std::string &text) override
    {
        if (messages.empty())
            return false;
        std::tie(type, text) = messages.front();
        messages.pop_front();
        return true;
    }

    std::deque<std::pair<int, std::string>> messages;
    unsigned rateLimit = 0;
};

// A file that can't be opened gives an empty string rather than an error.
std::string readFile(const fs::path &path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Replaces every occurrence, also inside longer words: "uid=100000" to "uid=0" turns "euid=100000"
// into "euid=0" as well. The search goes on behind the inserted text, so `to` may contain `from`,
// but `from` must not be empty.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Read once before the tests run. The path is joined by the compiler, so the macro must be a
// string literal.
const std::string RecordedWrite = readFile(AUDITRELAYD_TEST_DATA "/audit-write.log");

} // namespace

class AuditRelayTest : public testing::Test {
protected:
    // Clears the lines of the previous test first, then sets up a configuration that most tests
    // can use as it is. A test that needs another one calls configure() again before start().
    void SetUp() override
    {
        LogCapture::instance().clear();
        configure("Users=*\n");
    }

    // Closes the relay before the pipe, so that it is not left watching a mount table whose
    // writing end has gone. A test that closes the relay itself must set `state` to nullptr, or it
    // would be closed twice here.
    void TearDown() override
    {
        if (state)
            close_audit_relay(state);
        if (mountTable >= 0)
            close(mountTable);
    }

    // Homes under the temporary folder, alice's among them, and a pipe as the mount table on which
    // the test announces a mount.
    AuditSeams homeSeams()
    {
        const fs::path table = dir / "mounts";
        EXPECT_EQ(mkfifo(table.c_str(), 0600), 0);
        // On Linux, opening a FIFO for reading and writing does not wait for a peer, and a reader
        // sees no end of file while this descriptor is open.
        mountTable = open(table.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(mountTable, 0);
        fs::create_directories(dir / "home");
        AuditSeams seams;
        seams.mounts.table = table.string();
        // A pipe announces data as readable, whereas the kernel's mount table signals a change as
        // an error or priority condition.
        seams.mounts.events = G_IO_IN;
        seams.mounts.homePrefix = (dir / "home").string() + "/";
        // Knows alice only; any other name has no home. The lambda keeps `this`, so the relay must
        // be closed before the fixture goes away. Alice's folder is not created here, which leaves
        // her home looking unmounted.
        seams.mounts.homeOf = [this](const std::string &user) -> std::optional<std::string> {
            if (user == "alice")
                return home.string();
            return std::nullopt;
        };
        return seams;
    }

    // The journal's configuration with audit-eacces enabled; `extra` ends its group.
    void configure(const std::string &extra, const std::string &audit = {})
    {
        const auto path = dir.write("auditrelayd.conf", "[General]\nMode=enforcing\n[audit-eacces]\nEnabled=true\n" +
                                                            extra + "[audit]\n" + audit);
        configPath = path.string();
        // SetUp has already opened a log by the time a test calls this again, so the log and the
        // event table are put back before the new configuration is loaded. The size is set before
        // the log is opened.
        close_log();
        reset_event_table();
        settings().logFileSize = MinLogFileSize;
        testing::internal::CaptureStderr();
        const int loaded = load_config(configPath.c_str());
        // Ends the capture before the assertions, since a failing ASSERT_EQ returns at once and
        // would leave stderr redirected.
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(loaded, 0);
        ASSERT_EQ(log.open(), 0);
    }

    // Starts the relay with the fake connection and sender, replacing those two seams whatever the
    // caller passed; the others are kept. Returns what audit_init gave, so callers assert that it
    // is not null before using `state` or `connection`.
    AuditState *start(AuditSeams seams = {})
    {
        seams.openConnection = [this] {
            auto made = std::make_unique<RecordedConnection>();
            // Borrowed: the relay owns the object, so `connection` must not be used after
            // close_audit_relay.
            connection = made.get();
            return made;
        };
        seams.openSender = [this] { return std::make_unique<RecordingSender>(sender); };
        state = audit_init(configPath.c_str(), std::move(seams));
        return state;
    }

    // Feeds recorded audit text ("type=NAME msg=...") as the kernel sends it.
    void feed(const std::string &recorded)
    {
        std::istringstream in(recorded);
        for (std::string line; std::getline(in, line);) {
            // For "type=SYSCALL msg=audit(...)" the separator is at 12, so the name is the 7
            // characters from 5 on, "SYSCALL", and the text starts at 17, "audit(...)". Each line
            // must have this form; an empty one makes substr throw.
            const std::size_t msg = line.find(" msg=");
            const int type = audit_name_to_msg_type(line.substr(5, msg - 5).c_str());
            ASSERT_GT(type, 0) << line;
            connection->messages.emplace_back(type, line.substr(msg + 5));
            // Each line is read before the next is queued, so the relay sees them one by one, on
            // the test's own thread.
            EXPECT_TRUE(read_audit_message(G_IO_IN, state));
        }
    }

    // Owns its strings, so it stays valid after the dictionary it was read from is released.
    struct Relayed {
        std::string message;
        std::uint32_t type;
        std::uint8_t level;
        std::int32_t pid;
        std::uint32_t ruid;
        std::string exe;
    };

    // Decodes the whole log, oldest record first. The plain walk used here needs a log to which
    // nobody commits meanwhile, so it is called between feeds and not during one.
    std::vector<Relayed> relayed() const
    {
        std::vector<Relayed> events;
        for (auto *record = get_first_event(); record; record = get_next_event(record)) {
            GVariant *dict = record_dictionary(record);
            Relayed event{};
            const char *message = nullptr;
            const char *exe = nullptr;
            // "&s" lends a pointer into the dictionary, so both strings are copied before the
            // unref below. A missing key leaves its field zero or empty.
            g_variant_lookup(dict, "message", "&s", &message);
            g_variant_lookup(dict, "exe", "&s", &exe);
            g_variant_lookup(dict, "type", "u", &event.type);
            g_variant_lookup(dict, "level", "y", &event.level);
            g_variant_lookup(dict, "pid", "i", &event.pid);
            g_variant_lookup(dict, "ruid", "u", &event.ruid);
            event.message = message ? message : "";
            event.exe = exe ? exe : "";
            g_variant_unref(dict);
            events.push_back(event);
        }
        return events;
    }

    // Declared first because members below build their paths from it; it is therefore also
    // destroyed last, after the log inside it is done with.
    TestSupport::TempDir dir{"auditrelayd-audit"};
    // The pipeline asks the system bus only for the user's uuid, which these tests leave unknown.
    TestSupport::ScopedEnv systemBus{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()};
    ScratchLog log;
    std::string configPath;
    std::shared_ptr<RecordingSender::Shared> sender = std::make_shared<RecordingSender::Shared>();
    RecordedConnection *connection = nullptr;
    AuditState *state = nullptr;
    // Only a path: the folder appears when a test creates it.
    fs::path home = dir / "home" / "alice";
    int mountTable = -1;
};

// Order of the list and action, letter case, long options and quoting must not change the rule.
TEST_F(AuditRelayTest, RuleFormsThatMeanTheSameGiveTheSameKernelRule)
{
    // Compares the fixed structure together with the `buflen` bytes of strings behind it, so a
    // difference in any field, path or key shows.
    const auto bytes = [](const char *text) {
        AuditRule rule = parse_audit_rule(text);
        EXPECT_TRUE(rule) << text;
        if (!rule)
            return std::string();
        return std::string(reinterpret_cast<const char *>(rule.get()), sizeof(audit_rule_data) + rule->buflen);
    };
    const std::string reference = bytes("-a exit,always -F path=/x -p wa -k wkey");
    EXPECT_EQ(bytes("-a always,exit -F path=/x -p wa -k wkey"), reference);
    EXPECT_EQ(bytes("--add-at-end=ALWAYS,Exit --field 'path=/x' --pers wa --key wkey"), reference);
    // Shows that the comparison does notice a different key.
    EXPECT_NE(bytes("-a exit,always -F path=/x -p wa -k other"), reference);

    // A directory rule gives its path back without a trailing slash.
    AuditRule directory = parse_audit_rule("-a always,exit -F dir=/var/lib/app -k rdir");
    ASSERT_TRUE(directory);
    EXPECT_EQ(watched_path(*directory), "/var/lib/app");
    EXPECT_EQ(directory->action, static_cast<std::uint32_t>(AUDIT_ALWAYS));
    EXPECT_EQ(directory->flags, static_cast<std::uint32_t>(AUDIT_FILTER_EXIT));
}

TEST_F(AuditRelayTest, RefusesMalformedRulesWithTheirWarnings)
{
    const struct {
        const char *rule;
        const char *warning;
    } cases[] = {
        {"-a exit -F path=/x -k wkey", "Wrong \"-a exit\" audit rule part."},
        {"-a exit,exit -F path=/x -k wkey", "Wrong \"-a exit,exit\" audit rule part."},
        {"-a exit,always,never -F path=/x", "Wrong \"-a exit,always,never\" audit rule part."},
        {"-a exit,always -S no_such_call -F path=/x", "Wrong \"-S no_such_call\" audit rule part."},
        {"-a exit,always -F path", "Wrong \"path\" audit rule part."},
        {"-a exit,always -F nosuchfield=1", "Wrong \"nosuchfield=1\" audit rule part."},
        {"-a exit,always -F path=/x -k ''", "Wrong \"key=\" audit rule part."},
        {"-a exit,always -F 'path=/x", "Can't parse audit rule \"-a exit,always -F 'path=/x\"."},
        {"-a exit,always -F path=/x stray", "non-options found."},
        {"-a exit,always -F path=/x --bogus", "Can't parse audit rule \"-a exit,always -F path=/x --bogus\": "},
    };
    // The capture is cleared for each case, so a warning from an earlier one can't satisfy the
    // check. Only part of the line has to match: the last warning ends at ": " because the reason
    // that follows it is not compared.
    for (const auto &c : cases) {
        LogCapture::instance().clear();
        EXPECT_FALSE(parse_audit_rule(c.rule)) << c.rule;
        EXPECT_TRUE(LogCapture::instance().contains(c.warning)) << c.rule;
    }

    // This rule has a system call and a field but no path, so there is nothing to wait for or
    // watch. It must be turned down without reaching the sender or staying pending.
    RuleTracker tracker(std::make_unique<RecordingSender>(sender));
    EXPECT_FALSE(add_audit_rule(tracker, "-a exit,always -S openat -F uid=1000 -k wkey"));
    EXPECT_TRUE(LogCapture::instance().contains("Path extraction error."));
    EXPECT_TRUE(sender->taken().empty());
    EXPECT_FALSE(tracker.pending());
}

TEST_F(AuditRelayTest, ReadsTheRulesOfTheListedFilesInFileOrder)
{
    std::string listed;
    int number = 0;
    std::vector<std::string> expected;
    for (int count : {2, 3, 4}) {
        std::string group = "[audit-rules]\n";
        // The keys count down while the rules are written, so three rules are named rule3, rule2,
        // rule1. Sorting by name would reverse each group, and the comparison with `expected`
        // would fail. The watched files exist, so each rule can be installed during start().
        for (int i = 0; i < count; ++i) {
            const auto watched = dir.write("watched-" + std::to_string(++number), "");
            const std::string rule =
                "-a exit,always -F path=" + watched.string() + " -p wa -k w" + std::to_string(number);
            group += "rule" + std::to_string(count - i) + "=" + rule + "\n";
            expected.push_back(rule);
        }
        listed += dir.write("rules-" + std::to_string(count) + ".conf", group).string() + ",";
    }
    // The absent file comes last; it must cause a logged error without costing the nine rules of
    // the other files.
    listed += (dir / "absent.conf").string();
    configure("Users=*\n", "Rate-limit=50\nSecurity-audit-configs=" + listed + "\n");

    ASSERT_TRUE(start());
    EXPECT_EQ(sender->taken(), expected);
    EXPECT_EQ(connection->rateLimit, 50u);
    EXPECT_TRUE(LogCapture::instance().contains("Found 4 security audit rules in "));
    EXPECT_TRUE(LogCapture::instance().contains("Error while loading config file \"" + (dir / "absent.conf").string()));
    // With no rule pending there is nothing to wait for, so no thread may be left running.
    EXPECT_FALSE(state->tracker->threads_running());
}

TEST_F(AuditRelayTest, FallsBackToTheDefaultRateWithoutRules)
{
    // Zero is treated like an unreadable limit: it is logged and the default is used instead.
    configure("Users=*\n", "Rate-limit=0\n");
    ASSERT_TRUE(start());
    EXPECT_EQ(connection->rateLimit, DefaultAuditRateLimit);
    EXPECT_TRUE(LogCapture::instance().contains("Can't read audit:Rate-limit configuration file option."));
    EXPECT_TRUE(LogCapture::instance().contains("No valid security audit configs found in config file"));
    EXPECT_TRUE(sender->taken().empty());
}

TEST_F(AuditRelayTest, RelaysARecordedWriteAsOneWarning)
{
    ASSERT_TRUE(start());
    feed(RecordedWrite);
    // However many lines the recording has, they describe one access and must give exactly one
    // record.
    const auto events = relayed();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, EVENT_AUDIT_EACCES);
    EXPECT_EQ(events[0].level, WARN_LEVEL);
    EXPECT_EQ(events[0].message, "write object=/var/lib/watched/file");
    // The process is gone: the fields are the audit record's.
    EXPECT_EQ(events[0].pid, 4194301);
    EXPECT_EQ(events[0].ruid, 100000u);
    EXPECT_EQ(events[0].exe, "/usr/bin/python3.11");
}

TEST_F(AuditRelayTest, DumpsEveryFieldOfARelayedEventOnlyWhenDebugging)
{
    // The same recording is relayed twice, without and with debugging. The variable is scoped to
    // the round and set before start(), and the capture is cleared, so the second round is not
    // judged by lines of the first.
    for (const bool debugging : {false, true}) {
        TestSupport::ScopedEnv debug("G_MESSAGES_DEBUG", debugging ? std::optional<std::string>("all") : std::nullopt);
        LogCapture::instance().clear();
        ASSERT_TRUE(start());
        feed(RecordedWrite);
        close_audit_relay(state);
        state = nullptr;
        const auto &log = LogCapture::instance();
        // The summary line is expected in both rounds; the three checks below expect the field
        // dump only in the second.
        EXPECT_TRUE(log.contains("Audit: Logging the event: proc_info.exe=\"/usr/bin/python3.11\" message=\"write "
                                 "object=/var/lib/watched/file\"."));
        EXPECT_EQ(log.contains("Audit: Event time:serial: 1765970000.123:4242"), debugging);
        EXPECT_EQ(log.contains("Audit: syscall=257 (openat)"), debugging);
        EXPECT_EQ(log.contains("Audit: --- End of event ---"), debugging);
    }
}

TEST_F(AuditRelayTest, NamesTheKindOfAccessAndKeepsObjectsValidText)
{
    // The first letter of the key picks the wording: w is a write, x an execution, a an attribute
    // change, and another letter such as q a plain access. In the last case the name decodes to a
    // path with the byte FF, which is not UTF-8 and becomes the three bytes EF BF BD of the
    // replacement character.
    const struct {
        std::string from, to, message;
    } cases[] = {
        {"key=\"wfile\"", "key=\"qfile\"", "access object=/var/lib/watched/file"},
        {"key=\"wfile\"", "key=\"xfile\"", "execute object=/var/lib/watched/file"},
        {"key=\"wfile\"", "key=\"afile\"", "attribute change object=/var/lib/watched/file"},
        // Raw bytes that are no UTF-8, as the kernel writes such a name in hex.
        {"name=\"/var/lib/watched/file\"", "name=2F7661722F6C69622F77617463686564FF2F66696C65",
         "write object=/var/lib/watched\xEF\xBF\xBD/file"},
    };
    ASSERT_TRUE(start());
    for (const auto &c : cases)
        feed(replaced(RecordedWrite, c.from, c.to));
    // Records without a key or without an object are no events.
    feed(replaced(RecordedWrite, " key=\"wfile\"", ""));
    feed(replaced(RecordedWrite, " name=\"/var/lib/watched/file\"", ""));

    const auto events = relayed();
    // Equal counts also prove that the two incomplete recordings gave no event, and keep the index
    // below inside `cases`.
    ASSERT_EQ(events.size(), std::size(cases));
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].message, cases[i].message);
        EXPECT_TRUE(g_utf8_validate(events[i].message.c_str(), -1, nullptr));
    }
}

TEST_F(AuditRelayTest, AdmitsTheAccessByTheAuditRecordsIdsNotByProc)
{
    // Leaves out "Users=*", so the ids decide whether an access is relayed.
    configure("");
    ASSERT_TRUE(start());
    // This process is alive and may be root; the record says uid 100000, whom the policy refuses.
    feed(replaced(RecordedWrite, " pid=4194301", " pid=" + std::to_string(getpid())));
    EXPECT_TRUE(relayed().empty());
    // This also changes longer field names that end in "uid", so all ids with that value become 0,
    // and the access is admitted.
    feed(replaced(RecordedWrite, "uid=100000", "uid=0"));
    EXPECT_EQ(relayed().size(), 1u);
}

TEST_F(AuditRelayTest, InstallsAPendingRuleWhenItsPathAppears)
{
    const fs::path file = dir / "x" / "y" / "file";
    const std::string rule = "-a always,exit -F path=" + file.string() + " -p wa -k wfile";
    // A directory rule names its path without the trailing "/"; x is also on the way to the file.
    const std::string directoryRule = "-a always,exit -F dir=" + (dir / "x").string() + " -p r -k rx";
    const auto rules = dir.write("rules.conf", "[audit-rules]\nr=" + rule + "\nd=" + directoryRule + "\n");
    configure("Users=*\n", "Security-audit-configs=" + rules.string() + "\n");
    ASSERT_TRUE(start());
    EXPECT_TRUE(LogCapture::instance().contains("Can't add rule for " + file.string()));
    // Watched folders are listed with a trailing slash, hence the one added here. Waiting for each
    // folder before creating the next makes the tracker go through every step of the path instead
    // of finding it complete.
    const auto watching = [&](const fs::path &path) {
        return TestSupport::waitFor([&] {
            const auto watched = state->tracker->watched();
            return std::find(watched.begin(), watched.end(), path.string() + "/") != watched.end();
        });
    };
    ASSERT_TRUE(watching(dir.path()));
    fs::create_directory(dir / "x");
    ASSERT_TRUE(watching(dir / "x"));
    // Checked without waiting, so the rule for x must have been sent by the time x is watched.
    EXPECT_EQ(sender->taken(), std::vector<std::string>{directoryRule});
    fs::create_directory(dir / "x" / "y");
    ASSERT_TRUE(watching(dir / "x" / "y"));

    // The thread waits for the kernel's answer to its rule while the main loop relays an event.
    {
        // Set before the file is created, so the file's rule is sure to block in add().
        std::lock_guard lock(sender->mutex);
        sender->hold = true;
    }
    std::ofstream(file.string()) << "x";
    ASSERT_TRUE(TestSupport::waitFor([&] {
        std::lock_guard lock(sender->mutex);
        return sender->waiting;
    }));
    // If the relay held a lock across add() that the main loop needs, this call would hang, as the
    // rule is released only afterwards.
    feed(RecordedWrite);
    EXPECT_EQ(relayed().size(), 1u);
    sender->release();

    // The directory rule stays first, since its path appeared first.
    ASSERT_TRUE(TestSupport::waitFor([&] { return sender->taken() == std::vector<std::string>{directoryRule, rule}; }));
    EXPECT_TRUE(TestSupport::waitFor([] { return LogCapture::instance().contains("All audit rules are set."); }));
    EXPECT_TRUE(LogCapture::instance().contains("Stoped watching file."));
    EXPECT_FALSE(state->tracker->pending());
}

TEST_F(AuditRelayTest, AHomeRuleWaitsForTheMountThenInstalls)
{
    const fs::path file = home / "Documents" / "file";
    const std::string rule = "-a always,exit -F path=" + file.string() + " -p r -k rdoc";
    // Carol is unknown to homeOf, so her rule can't be installed and must not hold up alice's.
    const std::string stranger = "-a always,exit -F path=" + (dir / "home" / "carol" / "f").string() + " -k rc";
    const auto rules = dir.write("rules.conf", "[audit-rules]\nr=" + rule + "\ns=" + stranger + "\n");
    configure("Users=*\n", "Security-audit-configs=" + rules.string() + "\n");
    ASSERT_TRUE(start(homeSeams()));
    ASSERT_TRUE(state->tracker->threads_running());

    // A mount brings the home with its content at once.
    const fs::path staged = dir / "staged";
    fs::create_directories(staged / "Documents");
    std::ofstream((staged / "Documents" / "file").string()) << "x";
    // The folder is filled elsewhere and renamed into place, so the home appears complete in one
    // step. Both paths are in the same temporary folder, as rename can't cross file systems.
    fs::rename(staged, home);
    // One byte makes the pipe readable, which the relay takes as a change of the mount table.
    ASSERT_EQ(write(mountTable, "m", 1), 1);
    EXPECT_TRUE(TestSupport::waitFor([&] { return sender->taken() == std::vector<std::string>{rule}; }));
    EXPECT_TRUE(TestSupport::waitFor(
        [] { return LogCapture::instance().contains("There is no user with this name = carol."); }));
}

TEST_F(AuditRelayTest, ClosingJoinsBothThreadsWhileTheyWait)
{
    // One rule waits for a missing folder and the other for a missing home, so both kinds of
    // waiting are under way.
    const std::string rules = "[audit-rules]\na=-a always,exit -F path=" + (dir / "later" / "file").string() +
                              " -k wa\nb=-a always,exit -F path=" + (home / "file").string() + " -k wb\n";
    configure("Users=*\n", "Security-audit-configs=" + dir.write("rules.conf", rules).string() + "\n");
    ASSERT_TRUE(start(homeSeams()));
    // Makes sure a folder is being watched before the close, so that the close has to wake a
    // waiting thread.
    ASSERT_TRUE(TestSupport::waitFor([&] { return !state->tracker->watched().empty(); }));
    ASSERT_TRUE(state->tracker->threads_running());

    // Must return although neither path ever appears; the pending rules are dropped without being
    // sent or reported as set.
    close_audit_relay(state);
    state = nullptr;
    EXPECT_TRUE(sender->taken().empty());
    EXPECT_FALSE(LogCapture::instance().contains("All audit rules are set."));
}
