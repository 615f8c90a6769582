#pragma once

#include "AuditRules.h"
#include "ProcessInfo.h"

#include <cstdint>
#include <functional>
#include <gio/gio.h>
#include <memory>
#include <string>

typedef struct opaque auparse_state_t;

namespace Auditrelayd {

class ConnectionFilters;

/// The kernel's audit connection as the relay uses it: the daemon registers on it and reads the
/// audit messages from it. Tests give recorded messages in its place.
class AuditConnection {
public:
    virtual ~AuditConnection() = default;
    /// The descriptor the main loop watches for messages.
    virtual int fd() const = 0;
    /// The kernel's audit state (0 off, 1 on, 2 locked), negative when it cannot be asked.
    virtual int enabled() = 0;
    virtual bool enable() = 0;
    virtual void set_rate_limit(unsigned limit) = 0;
    /// Registers this process as the audit daemon; false when the kernel refuses.
    virtual bool register_daemon() = 0;
    /// One message without blocking: its type and text; false when none could be read.
    virtual bool next(int &type, std::string &text) = 0;
    /// Prints the kernel's audit status and rule list (debug output).
    virtual void print_state() = 0;
};

std::unique_ptr<AuditConnection> open_netlink_connection();

/// What the relay talks to; the defaults are the kernel's.
struct AuditSeams {
    std::function<std::unique_ptr<AuditConnection>()> openConnection = open_netlink_connection;
    std::function<std::unique_ptr<RuleSender>()> openSender = open_netlink_rule_sender;
    MountWatch mounts;
};

struct AuditState {
    std::unique_ptr<AuditConnection> connection;
    auparse_state_t *parser = nullptr;
    std::unique_ptr<RuleTracker> tracker;
    /// The daemon's connection filter table for the live signals of relayed events.
    ConnectionFilters *filters = nullptr;
    ~AuditState();
};

constexpr std::uint32_t DefaultAuditRateLimit = 100;
constexpr std::size_t MaxAuditMessage = 8191;

/// Starts the relay from the configuration file's "audit" and "audit-rules" groups; nothing when
/// it cannot (the reason is logged).
AuditState *audit_init(const char *configPath, AuditSeams seams = {});

/// Reads one audit message; false when the descriptor failed and its source must go.
gboolean read_audit_message(GIOCondition condition, AuditState *state);

/// Stops and joins the worker threads, then releases the parser, the connection and the state.
void close_audit_relay(AuditState *state);

/// Records a relayed event; `sender` holds the ids of the audit record.
int log_audit_event(std::uint64_t usec, proc_info &info, const std::string &message, const SenderIdentity &sender,
                    ConnectionFilters *filters);

} // namespace Auditrelayd
