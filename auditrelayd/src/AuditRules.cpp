/*
 * Parses audit rules written as auditctl-like options, sends them to the kernel, and holds back
 * those whose path does not exist yet. add_audit_rule sorts the held rules into two tables by
 * path: one for paths under the home prefix, one for the rest. start_rule_tracking then starts a
 * thread that follows inotify creation events towards the missing paths, and a second one for home
 * paths that waits for the user's home to appear after a mount change. Both threads share the
 * tables and the list of watched directories under mutex_, and a held rule is parsed again from
 * its text and sent once its path exists.
 */
#include "AuditRules.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <libaudit.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

// libaudit's rule functions keep their per-rule markers in variables that the program provides.
extern "C" {
// These are process-wide, so parse_audit_rule must not run in two threads at once. The worker
// threads reach it through apply_pending_rules with the tracker's mutex held; add_audit_rule
// parses without the mutex and so belongs before start_rule_tracking.
int _audit_syscalladded = 0;
int _audit_permadded = 0;
int _audit_archadded = 0;
int _audit_exeadded = 0;
int _audit_filterfsadded = 0;
unsigned int _audit_elf = 0;
}

namespace Auditrelayd {
namespace {

constexpr long RuleReplyUsec = 10000;
constexpr long RuleListReplyUsec = 500000;

struct Named {
    const char *name;
    int value;
};
constexpr Named Lists[] = {{"exit", AUDIT_FILTER_EXIT},
                           {"task", AUDIT_FILTER_TASK},
                           {"user", AUDIT_FILTER_USER},
                           {"exclude", AUDIT_FILTER_EXCLUDE},
                           {"filesystem", AUDIT_FILTER_FS}};
constexpr Named Actions[] = {{"always", AUDIT_ALWAYS}, {"never", AUDIT_NEVER}, {"possible", AUDIT_POSSIBLE}};

// Ignores ASCII case. The miss value is -1 because 0 is a valid entry: AUDIT_FILTER_USER and
// AUDIT_NEVER are both 0, so callers test for ">= 0".
template <std::size_t N>
int lookup(const Named (&table)[N], const char *word)
{
    for (const auto &entry : table)
        if (g_ascii_strcasecmp(entry.name, word) == 0)
            return entry.value;
    return -1;
}

// Fields whose value is a text in the rule's buffer rather than a number.
bool textField(std::uint32_t field)
{
    switch (field) {
    case AUDIT_WATCH:
    case AUDIT_DIR:
    case AUDIT_FILTERKEY:
    case AUDIT_EXE:
        return true;
    default:
        return (field >= AUDIT_SUBJ_USER && field <= AUDIT_SUBJ_CLR) ||
               (field >= AUDIT_OBJ_USER && field <= AUDIT_OBJ_LEV_HIGH);
    }
}

// Sets the list and action of "-a"; false when the value is not one list and one action.
bool applyAddAtEnd(audit_rule_data *rule, const char *value)
{
    // At most two parts: "always,exit,x" splits into "always" and "exit,x", and the second matches
    // neither table.
    gchar **words = g_strsplit(value, ",", 2);
    int list = -1;
    int action = -1;
    bool valid = g_strv_length(words) == 2;
    for (int i = 0; valid && words[i]; ++i) {
        const int asList = lookup(Lists, words[i]);
        const int asAction = lookup(Actions, words[i]);
        // Either order is accepted, "always,exit" or "exit,always". In "exit,exit" the second word
        // finds the list already taken and is no action, so the value is refused.
        if (asList >= 0 && list < 0)
            list = asList;
        else if (asAction >= 0 && action < 0)
            action = asAction;
        else
            valid = false;
    }
    g_strfreev(words);
    if (!valid || list < 0 || action < 0)
        return false;
    rule->flags |= static_cast<std::uint32_t>(list);
    rule->action = static_cast<std::uint32_t>(action);
    return true;
}

// Takes the rule by double pointer because libaudit may reallocate it to make room for a text; the
// caller must go on with the pointer left there.
bool addField(audit_rule_data **rule, const char *pair, int list)
{
    // libaudit cuts the pair it is given; the caller's text stays whole for the messages.
    gchar *copy = g_strdup(pair);
    const int rc = audit_rule_fieldpair_data(rule, copy, list);
    g_free(copy);
    if (rc == 0)
        return true;
    std::fputs("Audit: ", stderr);
    audit_number_to_errmsg(rc, pair);
    return false;
}

// A failing stat for whatever reason, a denied directory included, counts as not existing; the
// error is written in that case alone.
bool exists(const std::string &path, int *error = nullptr)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return true;
    if (error)
        *error = errno;
    return false;
}

// The closest directory above `path` that exists, with its trailing "/".
std::optional<std::string> nearestExistingAncestor(const std::string &path)
{
    // Cuts one component per turn. For "/a/b/c" with just "/a" present it tries "/a/b/" and then
    // returns "/a/". A relative name without a slash ends the loop with no result.
    std::string left = path;
    while (!left.empty()) {
        if (left.back() == '/')
            left.pop_back();
        const std::size_t slash = left.rfind('/');
        if (slash == std::string::npos)
            break;
        left.resize(slash + 1);
        if (exists(left))
            return left;
    }
    g_warning("Failed to watch path: %s", path.c_str());
    return std::nullopt;
}

bool contains(const std::vector<std::string> &list, const std::string &item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

class NetlinkRuleSender : public RuleSender {
public:
    explicit NetlinkRuleSender(int fd)
        : fd_(fd)
    {
    }
    ~NetlinkRuleSender() override { audit_close(fd_); }

    bool add(audit_rule_data *rule, const char *text) override
    {
        audit_reply reply{};
        const int rc = audit_add_rule_data(fd_, rule, static_cast<int>(rule->flags), static_cast<int>(rule->action));
        if (rc > 0) {
            // The kernel's notice of the change is read off the socket so that it does not wait in
            // front of later replies. The result is ignored, since the rule has been accepted.
            wait_audit_reply(fd_, &reply, AUDIT_CONFIG_CHANGE, 0, RuleReplyUsec);
            return true;
        }
        errno = -rc;
        g_warning("Can't add audit rule \"%s\": %s", text, g_strerror(-rc));
        // A rule the kernel already has counts as added, so loading the same rules again succeeds.
        if (rc == -EEXIST)
            return true;
        // The refusal may also be waiting as an error packet on the socket; -EEXIST there is a
        // success for the same reason.
        return wait_audit_reply(fd_, &reply, NLMSG_ERROR, 0, RuleReplyUsec) > 0 && reply.type == NLMSG_ERROR &&
               reply.error->error == -EEXIST;
    }

private:
    int fd_;
};

} // namespace

// The rule comes from libaudit's allocation, so libaudit's own function releases it.
void AuditRuleDeleter::operator()(audit_rule_data *rule) const
{
    audit_rule_free_data(rule);
}

// Appends the values of the group to the rules; the key names serve only to find them and to name
// them in warnings. Returns the running total, which the caller passes on to the next file.
long read_audit_rules(GKeyFile *file, long count, const char *name, std::vector<std::string> &rules)
{
    static constexpr const char *Group = "audit-rules";
    gsize keyCount = 0;
    gchar **keys = g_key_file_get_keys(file, Group, &keyCount, nullptr);
    if (!keys || keyCount == 0) {
        g_info("No valid audit rules found in config file \"%s\".", name);
        g_strfreev(keys);
        return count;
    }
    int found = 0;
    for (gsize i = 0; i < keyCount; ++i) {
        GError *error = nullptr;
        gchar *value = g_key_file_get_string(file, Group, keys[i], &error);
        if (!value) {
            g_warning("Can't read the value of the config-file option [%s]: \"%s\": %s (%d)", Group, keys[i],
                      error->message, error->code);
            g_clear_error(&error);
            // Reading ends at the first value that cannot be read, but the rules found before it
            // stay in the list and in the count.
            break;
        }
        rules.emplace_back(value);
        g_free(value);
        ++found;
    }
    g_strfreev(keys);
    count += found;
    g_info("Found %d security audit rules in \"%s\". Total %ld", found, name, count);
    return count;
}

// Returns null for a text that is not wholly valid. The options are collected first and applied in
// a fixed order (list and action, syscalls, fields, permissions, key), so their order in the text
// does not matter between kinds.
AuditRule parse_audit_rule(const char *text)
{
    AuditRule rule(audit_rule_create_data());
    if (!rule) {
        g_warning("Can't allocate memory for audit rule structure: %m.");
        return nullptr;
    }
    g_debug("Parsing audit rule \"%s\".", text);

    // The option parser takes argv[0] as the program name and skips it; "Z" fills that place, or
    // the rule's first word would be lost.
    gchar *line = g_strconcat("Z ", text, nullptr);
    int argc = 0;
    gchar **argv = nullptr;
    const bool split = g_shell_parse_argv(line, &argc, &argv, nullptr);
    g_free(line);
    if (!split) {
        g_warning("Can't parse audit rule \"%s\".", text);
        return nullptr;
    }

    gchar *addAtEnd = nullptr;
    gchar **syscalls = nullptr;
    gchar **fields = nullptr;
    gchar *perms = nullptr;
    gchar *key = nullptr;
    const GOptionEntry entries[] = {
        {"add-at-end", 'a', 0, G_OPTION_ARG_STRING, &addAtEnd, nullptr, nullptr},
        {"syscall", 'S', 0, G_OPTION_ARG_STRING_ARRAY, &syscalls, nullptr, nullptr},
        {"field", 'F', 0, G_OPTION_ARG_STRING_ARRAY, &fields, nullptr, nullptr},
        {"pers", 'p', 0, G_OPTION_ARG_STRING, &perms, nullptr, nullptr},
        {"key", 'k', 0, G_OPTION_ARG_STRING, &key, nullptr, nullptr},
        {},
    };
    GOptionContext *context = g_option_context_new(nullptr);
    g_option_context_set_help_enabled(context, FALSE);
    g_option_context_add_main_entries(context, entries, nullptr);
    GError *error = nullptr;
    bool valid = g_option_context_parse(context, &argc, &argv, &error);
    if (!valid) {
        g_warning("Can't parse audit rule \"%s\": %s\n", text, error ? error->message : "<UNKNOWN>");
    } else if (argc > 1) {
        g_warning("Can't parse audit rule \"%s\": non-options found.\n", text);
        valid = false;
    }
    g_clear_error(&error);
    g_option_context_free(context);
    g_strfreev(argv);

    // libaudit's markers still hold the values from the rule parsed before, and would decide which
    // fields this one may have.
    _audit_syscalladded = 0;
    _audit_permadded = 0;
    _audit_archadded = 0;
    _audit_exeadded = 0;
    _audit_filterfsadded = 0;
    _audit_elf = 0;

    if (valid && addAtEnd && !applyAddAtEnd(rule.get(), addAtEnd)) {
        g_warning("Wrong \"-a %s\" audit rule part.", addAtEnd);
        valid = false;
    }
    for (gchar **name = syscalls; valid && name && *name; ++name) {
        if (audit_rule_syscallbyname_data(rule.get(), *name) < 0) {
            g_warning("Wrong \"-S %s\" audit rule part.", *name);
            valid = false;
        } else {
            // libaudit accepts a key or permissions only after a syscall that the program marks.
            _audit_syscalladded = 1;
        }
    }
    // libaudit checks a field against the rule's list, so the list has to be set by "-a" before
    // this point.
    const int list = static_cast<int>(rule->flags);
    // addField may move the rule to new memory, so the smart pointer lets go of it until the reset
    // below. A return between the two would leak it.
    audit_rule_data *raw = rule.release();
    for (gchar **field = fields; valid && field && *field; ++field) {
        // The "=" may be part of a longer operator: "uid>=1000" passes this test, while "uid>1000"
        // does not.
        if (!**field || !std::strchr(*field, '=') || !addField(&raw, *field, list)) {
            g_warning("Wrong \"%s\" audit rule part.", *field);
            valid = false;
        }
    }
    // "-p wa" and "-k name" become the field pairs "perm=wa" and "key=name". They follow the
    // syscalls and other fields, which libaudit wants to see first; an empty value makes the rule
    // invalid.
    for (const auto &[prefix, value] : {std::pair<const char *, gchar *>{"perm=", perms}, {"key=", key}}) {
        if (!valid || !value)
            continue;
        gchar *pair = g_strconcat(prefix, value, nullptr);
        if (!*value || !addField(&raw, pair, list)) {
            g_warning("Wrong \"%s\" audit rule part.", pair);
            valid = false;
        }
        g_free(pair);
    }
    rule.reset(raw);
    g_free(addAtEnd);
    g_strfreev(syscalls);
    g_strfreev(fields);
    g_free(perms);
    g_free(key);
    if (!valid)
        rule.reset();
    return rule;
}

// Returns the first watch or directory path. The texts lie end to end in buf without terminators:
// with an exe text "/bin/cat" (8) before a watch "/etc/passwd" (11), the path is the 11 bytes from
// offset 8.
std::optional<std::string> watched_path(const audit_rule_data &rule)
{
    std::size_t offset = 0;
    for (std::uint32_t i = 0; i < rule.field_count && i < AUDIT_MAX_FIELDS; ++i) {
        const std::uint32_t field = rule.fields[i];
        if (!textField(field))
            continue;
        const std::size_t length = rule.values[i];
        // A length that runs past the buffer ends the search with no path, before a byte is read.
        if (offset + length > rule.buflen)
            break;
        if (field == AUDIT_WATCH || field == AUDIT_DIR)
            return std::string(rule.buf + offset, length);
        offset += length;
    }
    return std::nullopt;
}

std::unique_ptr<RuleSender> open_netlink_rule_sender()
{
    const int fd = audit_open();
    if (fd < 0)
        return nullptr;
    return std::make_unique<NetlinkRuleSender>(fd);
}

// Positive when a packet was taken, negative or zero on failure, -EAGAIN when the time ran out.
// NLMSG_DONE is returned whatever type was expected, so callers must look at reply->type too.
int wait_audit_reply(int fd, audit_reply *reply, int expectedType, int flags, long usec)
{
    // A fixed end time, so that a run of unrelated packets cannot prolong the wait.
    const gint64 deadline = g_get_monotonic_time() + usec;
    for (;;) {
        const gint64 left = deadline - g_get_monotonic_time();
        if (left <= 0)
            return -EAGAIN;
        pollfd pfd{fd, POLLIN, 0};
        // Rounded up to whole milliseconds: 1 microsecond left gives 1 and not 0, which would make
        // poll return at once and the loop spin. 10000 gives 10.
        const int ready = poll(&pfd, 1, static_cast<int>((left + 999) / 1000));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return -errno;
        if (ready == 0)
            return -EAGAIN;
        const int rc = audit_get_reply(fd, reply, GET_REPLY_NONBLOCKING, 0);
        if (rc <= 0)
            return rc;
        if (reply->type == NLMSG_ERROR) {
            // An error packet with code 0 is the plain acknowledgement of a request; the real
            // answer is still to come.
            if (reply->error->error == 0)
                continue;
            if (expectedType == NLMSG_ERROR || (flags & ReplyAnyType))
                return rc;
        } else if (reply->type == expectedType || reply->type == NLMSG_DONE || (flags & ReplyAnyType)) {
            return rc;
        }
        // Reached by a packet the caller did not ask for. It has been taken off the socket and is
        // dropped, and the wait goes on for the time left.
        const char *expectedName = audit_msg_type_to_name(expectedType);
        const char *readName = audit_msg_type_to_name(reply->type);
        g_warning("Received wrong netlink packet type: expected %d (%s), read %d (%s).", expectedType,
                  expectedName ? expectedName : "<UNKNOWN>", reply->type, readName ? readName : "<UNKNOWN>");
    }
}

RuleTracker::RuleTracker(std::unique_ptr<RuleSender> sender, MountWatch mounts)
    : sender_(std::move(sender))
    , mounts_(std::move(mounts))
{
    // A lookup given by the caller is kept; otherwise the password database answers.
    if (!mounts_.homeOf) {
        mounts_.homeOf = [](const std::string &user) -> std::optional<std::string> {
            passwd entry;
            passwd *found = nullptr;
            char buffer[4096];
            if (getpwnam_r(user.c_str(), &entry, buffer, sizeof buffer, &found) != 0 || !found)
                return std::nullopt;
            // pw_dir points into the local buffer, so the text is copied before the function
            // returns.
            return std::string(found->pw_dir);
        };
    }
}

RuleTracker::~RuleTracker()
{
    // The threads poll both descriptors, so they have to end before these are closed.
    stop();
    if (inotify_ >= 0)
        close(inotify_);
    if (wake_ >= 0)
        close(wake_);
}

// May be called again: a joined thread's pointer is cleared. The caller must not hold mutex_,
// because a thread may need it to reach its end.
void RuleTracker::stop()
{
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        // The eventfd is not read anywhere, so after this one write it stays readable and wakes
        // both threads, even one that polls later.
        ssize_t ignored = write(wake_, &one, sizeof one);
        (void)ignored;
    }
    for (GThread **thread : {&rulesThread_, &homeThread_}) {
        if (*thread)
            g_thread_join(*thread);
        *thread = nullptr;
    }
}

std::vector<std::string> RuleTracker::watched() const
{
    // Returns a copy, since the worker threads may extend the list as soon as the lock is gone.
    std::lock_guard lock(mutex_);
    return watched_;
}

bool RuleTracker::pending() const
{
    std::lock_guard lock(mutex_);
    return !pendingTable_.empty() || !pendingHome_.empty();
}

// True when the sender took the rule. False covers a bad text, a rule without a path, a refused
// rule, and one held back because its path is missing.
bool add_audit_rule(RuleTracker &tracker, const char *text)
{
    AuditRule rule = parse_audit_rule(text);
    if (!rule)
        return false;
    const auto path = watched_path(*rule);
    if (!path) {
        g_warning("Path extraction error.\n");
        return false;
    }
    int error = 0;
    // A "never" rule is sent at once even if its path is missing; other rules wait for the path.
    if (!exists(*path, &error) && rule->action != AUDIT_NEVER) {
        g_warning("Can't add rule for %s: %s\n", path->c_str(), g_strerror(error));
        std::lock_guard lock(tracker.mutex_);
        auto &table = g_str_has_prefix(path->c_str(), tracker.mounts_.homePrefix.c_str()) ? tracker.pendingHome_
                                                                                          : tracker.pendingTable_;
        // The text is kept, not the parsed rule, and several rules may wait for the same path in
        // the order they came.
        table[*path].emplace_back(text);
        return false;
    }
    return tracker.sender_->add(rule.get(), text);
}

// The caller holds the tracker's mutex when the table is shared with the threads. A path without
// an entry is ignored.
void apply_pending_rules(RuleSender &sender, std::map<std::string, std::vector<std::string>> &table,
                         const std::string &path)
{
    const auto found = table.find(path);
    if (found == table.end())
        return;
    for (const std::string &text : found->second) {
        AuditRule rule = parse_audit_rule(text.c_str());
        if (rule)
            sender.add(rule.get(), text.c_str());
    }
    // The entry goes whether or not the sender accepted its rules, so a refused rule is not tried
    // again.
    table.erase(found);
}

// Call it once, after the last add_audit_rule. With nothing held back it starts no thread and
// succeeds.
bool start_rule_tracking(RuleTracker &tracker)
{
    bool homePending = false;
    {
        std::lock_guard lock(tracker.mutex_);
        if (tracker.pendingTable_.empty() && tracker.pendingHome_.empty())
            return true;
        // Read under the lock and before a thread exists, as the threads may empty the tables
        // later.
        homePending = !tracker.pendingHome_.empty();
    }
    // Both descriptors must exist before the threads start, since the threads use them without a
    // lock. After a failure they stay open until the destructor closes them.
    tracker.inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (tracker.inotify_ < 0) {
        g_warning("Failed to setup new inotify device: %s\n", g_strerror(errno));
        return false;
    }
    tracker.wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (tracker.wake_ < 0) {
        g_warning("Failed to create unset rules tracking thread.");
        return false;
    }
    // Started even when only home paths are waiting: the home thread merely adds watches, and this
    // thread is the one that reads their events.
    tracker.rulesThread_ =
        g_thread_try_new("auditrelayd-audit-system", RuleTracker::rulesThreadMain, &tracker, nullptr);
    if (!tracker.rulesThread_) {
        g_warning("Failed to create unset rules tracking thread.");
        return false;
    }
    if (homePending) {
        tracker.homeThread_ =
            g_thread_try_new("auditrelayd-audit-home", RuleTracker::homeThreadMain, &tracker, nullptr);
        if (!tracker.homeThread_) {
            g_warning("Failed to create mounting home directory tracking thread.");
            // The rules thread is already running and has to be joined before reporting failure.
            tracker.stop();
            return false;
        }
    }
    return true;
}

gpointer RuleTracker::rulesThreadMain(gpointer self)
{
    static_cast<RuleTracker *>(self)->runRules();
    return nullptr;
}

gpointer RuleTracker::homeThreadMain(gpointer self)
{
    static_cast<RuleTracker *>(self)->runHome();
    return nullptr;
}

bool RuleTracker::watch(const std::string &dir, std::vector<std::string> &seen)
{
    if (inotify_add_watch(inotify_, dir.c_str(), IN_CREATE) < 0) {
        g_warning("inotify_add_watch failed for %s: %s\n", dir.c_str(), g_strerror(errno));
        return false;
    }
    // Recorded after the kernel accepted the watch, so the list holds no directory that gives no
    // events.
    seen.push_back(dir);
    return true;
}

// Makes the directories known to handleCreated, which looks for new names under watched_ alone.
// They end with "/", so a name can be appended directly.
void RuleTracker::addWatched(const std::vector<std::string> &dirs)
{
    std::lock_guard lock(mutex_);
    for (const std::string &dir : dirs) {
        g_warning("Adding to the list of real paths, path = %s.\n", dir.c_str());
        watched_.push_back(dir);
    }
}

void RuleTracker::runRules()
{
    std::vector<std::string> paths;
    {
        // The keys are copied so that the file system checks below run without holding the mutex.
        std::lock_guard lock(mutex_);
        for (const auto &entry : pendingTable_)
            paths.push_back(entry.first);
    }
    std::vector<std::string> seen;
    for (const std::string &path : paths) {
        const auto ancestor = nearestExistingAncestor(path);
        // Two paths below the same existing directory share one watch.
        if (ancestor && !contains(seen, *ancestor))
            watch(*ancestor, seen);
    }
    addWatched(seen);
    inotifyLoop();
}

void RuleTracker::inotifyLoop()
{
    // The bytes are read as inotify_event structures and need their alignment.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            g_warning("Can't poll(): %s\n", g_strerror(errno));
            return;
        }
        // Looked at before the events, so a stop wins over creations that are still waiting.
        if (fds[1].revents)
            return;
        const ssize_t length = read(inotify_, buffer, sizeof buffer);
        // The descriptor does not block; an empty or failed read goes back to poll.
        if (length <= 0)
            continue;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if ((event->mask & IN_CREATE) && event->len > 0)
                handleCreated(event->name, event->mask & IN_ISDIR);
            // The name follows the fixed part and len includes its padding: with a 16-byte header
            // and len 16, the next event starts 32 bytes on.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        // Taken after the events are handled, because handleCreated locks mutex_ itself. The
        // thread ends when neither table holds a path.
        std::lock_guard lock(mutex_);
        if (pendingTable_.empty() && pendingHome_.empty())
            break;
    }
    g_info("All audit rules are set.\n");
}

// Sends the rules of a path that has appeared, or moves the watch one directory closer to it. With
// "/srv/data/log" held and "/srv/" watched, creating "data" adds a watch on "/srv/data/". The
// mutex stays held while rules are sent, which keeps the two threads apart in the sender and in
// the parser.
void RuleTracker::handleCreated(const char *name, bool isDir)
{
    std::lock_guard lock(mutex_);
    // The loop appends to watched_, so it goes by index, which survives a reallocation, and stops
    // at the old size.
    const std::size_t watchedCount = watched_.size();
    for (std::size_t i = 0; i < watchedCount; ++i) {
        std::string candidate = watched_[i] + name;
        if (isDir)
            candidate += '/';
        // The event's directory is not passed in, so the name is tried under each watched one, and
        // this test drops the places where it was not created.
        if (!exists(candidate))
            continue;
        // A directory rule may name its path with or without the trailing "/".
        const std::string bare = isDir ? candidate.substr(0, candidate.size() - 1) : candidate;
        PendingTable *hitTable = nullptr;
        std::string hit;
        bool step = false;
        for (PendingTable *table : {&pendingTable_, &pendingHome_}) {
            for (const auto &entry : *table) {
                if (!hitTable && (entry.first == candidate || entry.first == bare)) {
                    hitTable = table;
                    hit = entry.first;
                } else if (g_str_has_prefix(entry.first.c_str(), candidate.c_str())) {
                    step = true;
                }
            }
            if (hitTable || step)
                break;
        }
        if (hitTable) {
            apply_pending_rules(*sender_, *hitTable, hit);
            g_info("Stoped watching %s.\n", name);
        }
        // A directory can be one rule's path and on the way to another's.
        if (step && isDir && !contains(watched_, candidate)) {
            if (inotify_add_watch(inotify_, candidate.c_str(), IN_CREATE) < 0)
                g_warning("inotify_add_watch failed for %s: %s\n", candidate.c_str(), g_strerror(errno));
            else
                watched_.push_back(candidate);
        }
    }
}

// True when the mount table reports a change, false when the tracker is stopping or poll fails. It
// does not say what changed, so the caller checks for the home again.
bool RuleTracker::waitMountChange(int tableFd)
{
    for (;;) {
        pollfd fds[2] = {{tableFd, mounts_.events, 0}, {wake_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            g_warning("Can't poll(): %s\n", g_strerror(errno));
            return false;
        }
        if (fds[1].revents)
            return false;
        if (fds[0].revents) {
            // Reading takes the change in; the mount table itself is not needed.
            char drain[4096];
            while (read(tableFd, drain, sizeof drain) > 0) {
            }
            return true;
        }
    }
}

// Takes the held home paths one after another, waiting for each user's home before looking at the
// path itself. The threads may both work on pendingHome_, so it is touched under the mutex alone.
void RuleTracker::runHome()
{
    std::vector<std::string> seen;
    bool restart = true;
    while (restart) {
        restart = false;
        std::vector<std::string> paths;
        {
            std::lock_guard lock(mutex_);
            for (const auto &entry : pendingHome_)
                paths.push_back(entry.first);
        }
        for (const std::string &path : paths) {
            // With the prefix "/home/", "/home/user/docs/a" leaves "user/docs/a" and so the user
            // "user". A path with nothing after the user's name, or with an empty name, is passed
            // over.
            const std::string rest = path.substr(mounts_.homePrefix.size());
            const std::size_t slash = rest.find('/');
            if (slash == std::string::npos || slash == 0)
                continue;
            const std::string user = rest.substr(0, slash);
            const auto home = mounts_.homeOf(user);
            if (!home) {
                g_warning("There is no user with this name = %s.\n", user.c_str());
                continue;
            }
            // Opened before the first check for the home, so that on a proc mount table a mount
            // arriving between that check and the poll still counts as a change.
            const int table = open(mounts_.table.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (table < 0) {
                g_warning("Can't open %s: %s", mounts_.table.c_str(), g_strerror(errno));
                addWatched(seen);
                return;
            }
            bool waited = true;
            while (waited && !exists(*home))
                waited = waitMountChange(table);
            close(table);
            if (!waited) {
                // The directories watched so far are handed over on this way out too, or
                // handleCreated would not look under them.
                addWatched(seen);
                return;
            }
            if (exists(path)) {
                std::lock_guard lock(mutex_);
                apply_pending_rules(*sender_, pendingHome_, path);
                // The table has changed, so the list is read afresh. The path just handled is no
                // longer in it, so the restarts come to an end; seen is kept, so no directory is
                // watched twice.
                restart = true;
                break;
            }
            // The home is there but the path is not: from here the rules thread follows its
            // creation through this watch.
            const auto ancestor = nearestExistingAncestor(path);
            if (ancestor && !contains(seen, *ancestor))
                watch(*ancestor, seen);
        }
    }
    addWatched(seen);
}

void print_rule(int fd)
{
    if (audit_request_rules_list_data(fd) <= 0) {
        g_debug("Error sending rule list data request: %s.", g_strerror(errno));
        return;
    }
    audit_reply reply{};
    // ReplyAnyType brings back whatever ends the listing, such as NLMSG_DONE, without a warning;
    // the type test then leaves the loop.
    while (wait_audit_reply(fd, &reply, AUDIT_LIST_RULES, ReplyAnyType, RuleListReplyUsec) > 0 &&
           reply.type == AUDIT_LIST_RULES) {
        const audit_rule_data *rule = reply.ruledata;
        static const char *const actions[] = {"NEVER", "POSSIBLE", "ALWAYS"};
        // The table follows the kernel's numbering: 0 never, 1 possible, 2 always. The prepend bit
        // is masked off, so an exit rule is recognised with or without it.
        std::printf("%s\t-a %s%s ", "print_rule", rule->action <= 2 ? actions[rule->action] : "unknown",
                    (rule->flags & ~AUDIT_FILTER_PREPEND) == AUDIT_FILTER_EXIT ? ",exit" : "");
        std::size_t offset = 0;
        for (std::uint32_t i = 0; i < rule->field_count && i < AUDIT_MAX_FIELDS; ++i) {
            const std::uint32_t field = rule->fields[i];
            const std::uint32_t value = rule->values[i];
            switch (field) {
            case AUDIT_WATCH:
            case AUDIT_DIR:
                // For a text field the value is its length, used here as the precision because the
                // text has no terminator.
                std::printf(" -w %.*s", static_cast<int>(value), rule->buf + offset);
                break;
            case AUDIT_UID:
                std::printf(" -F uid=%i", static_cast<int>(value));
                break;
            case AUDIT_GID:
                std::printf(" -F gid=%i", static_cast<int>(value));
                break;
            case AUDIT_EXIT:
                std::printf(" -F exit=%i", static_cast<int>(value));
                break;
            case AUDIT_PERM:
                std::printf(" -p %s%s%s%s", (value & AUDIT_PERM_READ) ? "r" : "", (value & AUDIT_PERM_WRITE) ? "w" : "",
                            (value & AUDIT_PERM_EXEC) ? "x" : "", (value & AUDIT_PERM_ATTR) ? "a" : "");
                break;
            case AUDIT_FILTERKEY:
                std::printf(" -k %.*s", static_cast<int>(value), rule->buf + offset);
                break;
            default:
                std::printf(" unknown[%i] ", static_cast<int>(field));
                break;
            }
            // Also done for text fields printed as unknown, such as AUDIT_EXE, so that a path or
            // key after them is read from its own place.
            if (textField(field))
                offset += value;
        }
        std::printf("\n");
    }
    std::fflush(stdout);
}

} // namespace Auditrelayd
