/*
 * Turns kernel audit records into log events. audit_init reads the configuration, registers the
 * process as audit daemon and hands the rules to a rule tracker; read_audit_message then takes one
 * message per call and feeds it to an auparse parser as a text line. When the parser has a whole
 * event it calls on_audit_event, which gathers the process ids, the path and the kind of access
 * and passes them to log_audit_event. One AuditState owns the connection, the parser and the
 * tracker, and is also the callback's data, so it must outlive the parser.
 */
#include "AuditRelay.h"

#include "EventPipeline.h"
#include "EventTable.h"
#include "KeyFile.h"
#include "UserSession.h"

#include <algorithm>
#include <auparse.h>
#include <cerrno>
#include <chrono>
#include <common/DisplayText.h>
#include <cstdio>
#include <cstdlib>
#include <libaudit.h>
#include <unistd.h>

namespace Auditrelayd {
namespace {

constexpr std::size_t MaxFedMessage = 8969;
constexpr long StatusReplyUsec = 500000;

// Set in audit_init from the presence of G_MESSAGES_DEBUG; even an empty value turns it on.
bool debugEnabled = false;

// Owns the descriptor and closes it. libaudit's setters return a positive sequence number on
// success, which is why the results are compared with "> 0".
class NetlinkConnection : public AuditConnection {
public:
    explicit NetlinkConnection(int fd)
        : fd_(fd)
    {
    }
    ~NetlinkConnection() override { audit_close(fd_); }

    int fd() const override { return fd_; }
    int enabled() override { return audit_is_enabled(fd_); }
    bool enable() override { return audit_set_enabled(fd_, 1) > 0; }
    void set_rate_limit(unsigned limit) override { audit_set_rate_limit(fd_, limit); }
    bool register_daemon() override { return audit_set_pid(fd_, static_cast<std::uint32_t>(getpid()), WAIT_YES) > 0; }

    bool next(int &type, std::string &text) override
    {
        audit_reply reply{};
        if (audit_get_reply(fd_, &reply, GET_REPLY_NONBLOCKING, 0) <= 0)
            return false;
        type = reply.type;
        // The message pointer leads into the local reply, so the text is copied out before
        // returning, by its given length and not up to a terminator.
        text.assign(reply.message ? reply.message : "", reply.message ? static_cast<std::size_t>(reply.len) : 0);
        return true;
    }

    void print_state() override
    {
        printStatus();
        print_rule(fd_);
    }

private:
    void printStatus()
    {
        if (audit_request_status(fd_) <= 0) {
            if (errno == ECONNREFUSED)
                g_warning("The audit system is disabled.");
            g_warning("Can't request the audit system status.");
            return;
        }
        audit_reply reply{};
        // wait_audit_reply also returns on NLMSG_DONE, so a positive result alone does not prove
        // that reply.status is filled.
        if (wait_audit_reply(fd_, &reply, AUDIT_GET, 0, StatusReplyUsec) <= 0 || reply.type != AUDIT_GET) {
            g_warning("Can't read the audit system status.");
            return;
        }
        const audit_status *status = reply.status;
        static const char *const enabled[] = {"disable", "enabled", "enabled+immutable"};
        static const char *const failure[] = {"silent", "printk", "panic"};
        // The kernel's numbers index the tables above, so a value past 2 is printed as "unknown"
        // instead of reading beyond them.
        g_info("Audit: enabled %s", status->enabled <= 2 ? enabled[status->enabled] : "unknown");
        g_info("Audit: failure %s", status->failure <= 2 ? failure[status->failure] : "unknown");
        g_info("Audit: pid %u", status->pid);
        g_info("Audit: rate_limit %u", status->rate_limit);
        g_info("Audit: backlog_limit %u", status->backlog_limit);
        g_info("Audit: lost %u", status->lost);
        g_info("Audit: backlog %u", status->backlog);
    }

    int fd_;
};

// The rate limit and the rules of the main file and of the files it lists.
unsigned readConfiguration(const char *path, std::vector<std::string> &rules)
{
    // Without a readable main file the relay still runs, with no rules and the default rate.
    GKeyFile *main = read_key_file(path);
    if (!main)
        return DefaultAuditRateLimit;
    unsigned rate = DefaultAuditRateLimit;
    GError *error = nullptr;
    const gint configured = g_key_file_get_integer(main, "audit", "Rate-limit", &error);
    // Zero and negative limits are refused like a missing option: "Rate-limit=0" logs the warning
    // and leaves the rate at 100.
    if (error || configured <= 0)
        g_warning("Can't read audit:Rate-limit configuration file option.");
    else
        rate = static_cast<unsigned>(configured);
    g_clear_error(&error);

    // The count runs on through the main file and the listed files and serves the log lines; the
    // rules themselves are appended to the vector in reading order.
    long count = read_audit_rules(main, 0, path, rules);
    gchar **configs = g_key_file_get_string_list(main, "audit", "Security-audit-configs", nullptr, nullptr);
    if (!configs || !configs[0])
        g_warning("No valid security audit configs found in config file \"%s\".", path);
    for (gchar **config = configs; config && *config; ++config) {
        gchar *name = g_strstrip(*config);
        // A listed file that cannot be read is skipped, and the rest are still taken.
        if (GKeyFile *file = read_key_file(name)) {
            count = read_audit_rules(file, count, name, rules);
            g_key_file_free(file);
        }
    }
    g_strfreev(configs);
    g_key_file_free(main);
    return rate;
}

// The field's raw text at its first occurrence in the event, read as a whole decimal number.
long long firstNumber(auparse_state_t *parser, const char *name)
{
    // auparse_find_field searches onward from the parser's current position, so without this
    // rewind a field before the last one found would be missed.
    auparse_first_record(parser);
    const char *text = auparse_find_field(parser, name);
    if (!text || !*text)
        return -1;
    char *end = nullptr;
    // strtoll reports overflow through errno but does not clear it first. "1000" gives 1000, while
    // "12ab", an empty text and an overflowing number give -1.
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    return (errno != 0 || *end) ? -1 : value;
}

std::uint32_t firstId(auparse_state_t *parser, const char *name)
{
    // A missing or unreadable id becomes -1 and so 4294967295, the value Linux uses for an unset
    // id, and not 0, which would be root.
    return static_cast<std::uint32_t>(firstNumber(parser, name));
}

std::optional<std::string> firstInterpreted(auparse_state_t *parser, const char *name)
{
    auparse_first_record(parser);
    if (!auparse_find_field(parser, name))
        return std::nullopt;
    // Interprets the field the cursor was left on by the find above, so no other parser call may
    // come between them.
    const char *value = auparse_interpret_field(parser);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

// The rule's key carries the access kind in its first letter: key "wconf" gives "write". An empty
// key arrives as '\0' and, like other letters, gives "access".
const char *accessKind(char first)
{
    switch (first) {
    case 'w':
        return "write";
    case 'a':
        return "attribute change";
    case 'r':
        return "read";
    case 'x':
        return "execute";
    default:
        return "access";
    }
}

void dumpEvent(auparse_state_t *parser)
{
    if (auparse_first_record(parser) <= 0)
        return;
    do {
        if (const au_event_t *stamp = auparse_get_timestamp(parser))
            g_debug("Audit: Event time:serial: %u.%u:%lu", static_cast<unsigned>(stamp->sec), stamp->milli,
                    stamp->serial);
        if (auparse_first_field(parser) <= 0)
            continue;
        do {
            const char *name = auparse_get_field_name(parser);
            const char *raw = auparse_get_field_str(parser);
            const char *interpreted = auparse_interpret_field(parser);
            g_debug("Audit: %s=%s (%s)", Common::displayText(name ? name : "").c_str(),
                    Common::displayText(raw ? raw : "").c_str(),
                    Common::displayText(interpreted ? interpreted : "").c_str());
        } while (auparse_next_field(parser) > 0);
    } while (auparse_next_record(parser) > 0);
    g_debug("Audit: --- End of event ---");
}

// Runs inside auparse_feed or auparse_flush_feed, on the caller's stack. An event without a key, a
// name or a timestamp is dropped.
void on_audit_event(auparse_state_t *parser, auparse_cb_event_t type, void *data)
{
    if (type != AUPARSE_CB_EVENT_READY)
        return;
    auto *state = static_cast<AuditState *>(data);
    const auto key = firstInterpreted(parser, "key");
    const auto object = firstInterpreted(parser, "name");
    // The searches above moved the cursor; the timestamp is read from the first record again.
    auparse_first_record(parser);
    const au_event_t *stamp = auparse_get_timestamp(parser);
    if (!key || !object || !stamp)
        return;

    proc_info info;
    info.security_context = get_event_role(EVENT_AUDIT_EACCES);
    get_current_user_uuid(info.cur_user_uuid);
    info.pid = static_cast<std::int32_t>(firstNumber(parser, "pid"));
    info.ppid = static_cast<std::int32_t>(firstNumber(parser, "ppid"));
    info.ruid = firstId(parser, "uid");
    info.euid = firstId(parser, "euid");
    info.suid = firstId(parser, "suid");
    info.fsuid = firstId(parser, "fsuid");
    info.rgid = firstId(parser, "gid");
    info.egid = firstId(parser, "egid");
    info.sgid = firstId(parser, "sgid");
    info.fsgid = firstId(parser, "fsgid");
    const auto exe = firstInterpreted(parser, "exe");
    if (exe)
        info.exe = valid_utf8_prefix(*exe, MaxPathText);
    // Whether the access may be recorded is the kernel's word on the process, not /proc's.
    SenderIdentity sender;
    sender.ruid = info.ruid;
    sender.euid = info.euid;
    // The audit record names no supplementary groups, so the sender has just these two.
    sender.gids = {info.rgid, info.egid};

    // For key "wconf" and name "/etc/hosts" the message is "write object=/etc/hosts"; the path is
    // cut at MaxAuditMessage on a whole UTF-8 character.
    const std::string message = valid_utf8_prefix(
        std::string(accessKind(key->empty() ? '\0' : (*key)[0])) + " object=" + *object, MaxAuditMessage);
    // Widened to 64 bits before multiplying: 1709631000 s and 250 ms give 1709631000250000.
    const std::uint64_t usec =
        static_cast<std::uint64_t>(stamp->sec) * 1000000u + static_cast<std::uint64_t>(stamp->milli) * 1000u;
    // log_audit_event takes info by non-const reference, so the debug line below uses a copy of
    // the path made beforehand.
    const std::string recordedExe = info.exe;
    log_audit_event(usec, info, message, sender, state->filters);
    g_debug("Audit: Logging the event: proc_info.exe=\"%s\" message=\"%s\".", Common::displayText(recordedExe).c_str(),
            Common::displayText(message).c_str());
    if (debugEnabled)
        dumpEvent(parser);
}

} // namespace

AuditState::~AuditState()
{
    // The worker threads use the rule sender and the tables; they end before anything goes.
    if (tracker)
        tracker->stop();
    if (parser) {
        // The flush can deliver a last event to on_audit_event, which reads this state, so it
        // comes while the members are still alive.
        auparse_flush_feed(parser);
        auparse_destroy(parser);
    }
}

std::unique_ptr<AuditConnection> open_netlink_connection()
{
    const int fd = audit_open();
    if (fd < 0)
        return nullptr;
    return std::make_unique<NetlinkConnection>(fd);
}

// Each early return destroys the state through its unique_ptr, and ~AuditState undoes the steps
// done so far. The caller owns the returned pointer and gives it to close_audit_relay.
AuditState *audit_init(const char *configPath, AuditSeams seams)
{
    debugEnabled = g_getenv("G_MESSAGES_DEBUG") != nullptr;
    set_aumessage_mode(MSG_STDERR, debugEnabled ? DBG_YES : DBG_NO);

    auto state = std::make_unique<AuditState>();
    state->parser = auparse_init(AUSOURCE_FEED, nullptr);
    if (!state->parser) {
        g_warning("Can't initialize audit parser: %s.", g_strerror(errno));
        return nullptr;
    }
    // Interpreted values arrive unescaped, so recorded paths keep their own bytes; the log lines
    // pass them through Common::displayText.
    auparse_set_escape_mode(state->parser, AUPARSE_ESC_RAW);
    auparse_add_callback(state->parser, on_audit_event, state.get(), nullptr);

    state->connection = seams.openConnection();
    if (!state->connection) {
        g_warning("Can't open audit connection: %s", g_strerror(errno));
        return nullptr;
    }
    const int enabled = state->connection->enabled();
    g_debug("Audit: enabled = %i", enabled);
    // Only the state 0 is switched on. A locked state (2) cannot be changed and needs no enabling,
    // and a negative answer does not stop the start.
    if (enabled == 0 && !state->connection->enable()) {
        g_warning("Audit: Cannot enable: %s.", g_strerror(errno));
        return nullptr;
    }

    std::vector<std::string> rules;
    const unsigned rate = readConfiguration(configPath, rules);
    state->connection->set_rate_limit(rate);
    if (!state->connection->register_daemon())
        return nullptr;

    // The tracker gets a sender of its own, since its worker threads add rules while the main loop
    // reads messages from state->connection.
    std::unique_ptr<RuleSender> sender = seams.openSender();
    if (!sender) {
        g_warning("Can't open audit connection: %s", g_strerror(errno));
        return nullptr;
    }
    state->tracker = std::make_unique<RuleTracker>(std::move(sender), std::move(seams.mounts));
    for (const std::string &rule : rules) {
        // False also comes back for a rule whose path does not exist yet. Such a rule is kept in
        // the tracker, and start_rule_tracking below waits for its path, so this loop must come
        // first.
        if (!add_audit_rule(*state->tracker, rule.c_str()))
            g_warning("Can't set audit rule \"%s\".", rule.c_str());
    }
    if (!start_rule_tracking(*state->tracker))
        return nullptr;
    if (debugEnabled)
        state->connection->print_state();
    return state.release();
}

gboolean read_audit_message(GIOCondition condition, AuditState *state)
{
    // Checked before reading: a failed descriptor would stay ready and wake the main loop without
    // end.
    if (condition & (G_IO_ERR | G_IO_HUP | G_IO_NVAL))
        return G_SOURCE_REMOVE;
    int type = 0;
    std::string text;
    if (!state->connection->next(type, text)) {
        g_debug("Can't get audit message.");
        return G_SOURCE_CONTINUE;
    }
    if (type < 1000 || type > 2999)
        return G_SOURCE_CONTINUE;
    // The end-of-event record is not fed as text; the flush makes the parser hand over the events
    // it holds, so the callback runs here.
    if (type == AUDIT_EOE) {
        auparse_flush_feed(state->parser);
        return G_SOURCE_CONTINUE;
    }
    const char *name = audit_msg_type_to_name(type);
    const std::string typeName = name ? name : "UNKNOWN[" + std::to_string(type) + "]";
    char line[MaxFedMessage + 1];
    int length = std::snprintf(line, sizeof line, "type=%s msg=%.*s\n", typeName.c_str(), static_cast<int>(text.size()),
                               text.data());
    if (length <= 0)
        return G_SOURCE_CONTINUE;
    // snprintf returns the length the whole line would have had. At 9000 the buffer holds 8969
    // characters, and the last of them becomes the line break.
    if (static_cast<std::size_t>(length) > MaxFedMessage) {
        // A cut record still ends its line, or the parser would join it with the next one.
        length = static_cast<int>(MaxFedMessage);
        line[length - 1] = '\n';
    }
    auparse_feed(state->parser, line, static_cast<std::size_t>(length));
    return G_SOURCE_CONTINUE;
}

void close_audit_relay(AuditState *state)
{
    delete state;
}

int log_audit_event(std::uint64_t usec, proc_info &info, const std::string &message, const SenderIdentity &sender,
                    ConnectionFilters *filters)
{
    // The process the kernel named existed when it made the access: one that started after it took
    // the pid, and is not described.
    Caller::Credentials reported;
    reported.pid = info.pid;
    reported.uid = sender.euid;
    // Signed, because an event stamped later than the present clock gives a negative age, which is
    // then taken as 0.
    const std::int64_t ago = static_cast<std::int64_t>(now_usec()) - static_cast<std::int64_t>(usec);
    // Moves the wall-clock stamp to the boot clock by its age: an event from 2 seconds ago gets
    // the boot clock less 2 seconds. An age longer than the uptime stops at 0.
    reported.reportedAt =
        std::max(std::chrono::nanoseconds(0),
                 Caller::Credentials::bootClock() - std::chrono::microseconds(std::max<std::int64_t>(ago, 0)));
    collect_proc_info(reported, info, false);
    return process_event(usec, EVENT_AUDIT_EACCES, WARN_LEVEL, SOURCE_KERNEL, info, message, nullptr, filters, &sender);
}

} // namespace Auditrelayd
