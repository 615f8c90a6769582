#pragma once

#include <functional>
#include <glib.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct audit_rule_data;
struct audit_reply;

namespace Auditrelayd {

/// Frees a kernel rule built by libaudit.
struct AuditRuleDeleter {
    void operator()(audit_rule_data *rule) const;
};
using AuditRule = std::unique_ptr<audit_rule_data, AuditRuleDeleter>;

/// Appends the values of the "audit-rules" group to `rules` in key order; returns the new count.
long read_audit_rules(GKeyFile *file, long count, const char *name, std::vector<std::string> &rules);

/// Turns a rule text ("-a exit,always -F path=/x -p wa -k wkey") into a kernel rule, or nothing.
AuditRule parse_audit_rule(const char *text);

/// The value of the rule's first "path" or "dir" field.
std::optional<std::string> watched_path(const audit_rule_data &rule);

/// Installs rules in the kernel over an audit connection of its own, so that waiting for a reply
/// never consumes the events that the main loop reads.
class RuleSender {
public:
    virtual ~RuleSender() = default;
    /// Sends the rule and waits briefly for the kernel's answer; true when the kernel has the rule
    /// afterwards (also when it had it already).
    virtual bool add(audit_rule_data *rule, const char *text) = 0;
};

/// The sender over a fresh audit netlink socket, or nothing when none can be opened.
std::unique_ptr<RuleSender> open_netlink_rule_sender();

/// Waits up to `usec` for a reply of the expected type on the audit descriptor (see the flag
/// below); 0 or more when one arrived, -EAGAIN when none came in time, another negative errno
/// when reading failed.
constexpr int ReplyAnyType = 1;
int wait_audit_reply(int fd, audit_reply *reply, int expectedType, int flags, long usec);

/// Where the home thread learns of new mounts: the mount table it polls and the events it waits
/// for, and how a user's home directory is found.
struct MountWatch {
    std::string table = "/proc/mounts";
    short events = G_IO_PRI | G_IO_ERR;
    std::string homePrefix = "/home/";
    std::function<std::optional<std::string>(const std::string &user)> homeOf;
};

/// Rules waiting for their paths, and the two threads that install them once the paths exist.
class RuleTracker {
public:
    RuleTracker(std::unique_ptr<RuleSender> sender, MountWatch mounts = {});
    ~RuleTracker();
    RuleTracker(const RuleTracker &) = delete;
    RuleTracker &operator=(const RuleTracker &) = delete;

    /// Wakes the worker threads and waits for them to end. Safe to call more than once.
    void stop();

    /// The directories the threads watch for new entries, in the order they were added.
    std::vector<std::string> watched() const;
    /// Whether any rule still waits for its path.
    bool pending() const;
    bool threads_running() const { return rulesThread_ || homeThread_; }

private:
    using PendingTable = std::map<std::string, std::vector<std::string>>;

    friend bool add_audit_rule(RuleTracker &tracker, const char *text);
    friend bool start_rule_tracking(RuleTracker &tracker);
    friend void apply_pending_rules(RuleSender &sender, std::map<std::string, std::vector<std::string>> &table,
                                    const std::string &path);

    static gpointer rulesThreadMain(gpointer self);
    static gpointer homeThreadMain(gpointer self);
    void runRules();
    void runHome();
    void inotifyLoop();
    void handleCreated(const char *name, bool isDir);
    bool watch(const std::string &dir, std::vector<std::string> &seen);
    void addWatched(const std::vector<std::string> &dirs);
    bool waitMountChange(int tableFd);

    std::unique_ptr<RuleSender> sender_;
    MountWatch mounts_;
    PendingTable pendingTable_;
    PendingTable pendingHome_;
    int inotify_ = -1;
    int wake_ = -1;
    std::vector<std::string> watched_;
    mutable std::mutex mutex_;
    GThread *rulesThread_ = nullptr;
    GThread *homeThread_ = nullptr;
};

/// Installs the rule now (true), or keeps it waiting for its path (false, as for a rule that
/// cannot be parsed or sent).
bool add_audit_rule(RuleTracker &tracker, const char *text);

/// Starts the threads when rules wait; false when they cannot be started (the tracker is then
/// stopped).
bool start_rule_tracking(RuleTracker &tracker);

/// Installs the rules waiting for `path` and forgets the path.
void apply_pending_rules(RuleSender &sender, std::map<std::string, std::vector<std::string>> &table,
                         const std::string &path);

/// Prints the kernel's rule list on standard output.
void print_rule(int fd);

} // namespace Auditrelayd
