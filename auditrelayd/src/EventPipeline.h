#pragma once

#include "ProcessInfo.h"
#include "log/RingLog.h"

#include <cstdint>
#include <functional>
#include <gio/gio.h>
#include <string>
#include <vector>

namespace Auditrelayd {

class ConnectionFilters;

constexpr std::size_t MaxMessageBytes = 8192;
constexpr const char *OverflowUnit = "log-overflow-notification-enabler.service";

/// Status of the pipeline: recorded or skipped by policy, invalid parameters, not built or written.
enum : int { STATUS_OK = 0, STATUS_INVALID = -2, STATUS_NOT_WRITTEN = -3 };

/// Receives every recorded event's dictionary while the journal's bus object exists.
using EventPublisher = std::function<void(GVariant *event, ConnectionFilters *filters)>;
void set_event_publisher(EventPublisher publisher);

std::uint64_t now_usec();

/// The event dictionary as stored and sent; floating.
GVariant *event_dictionary(std::uint64_t id, std::uint32_t type, std::uint64_t usec, std::uint8_t level,
                           const proc_info &info, const std::string &message);

/// A whole record (header, serialized dictionary, padding) with the log's next id.
std::vector<unsigned char> build_event(std::uint64_t usec, std::uint32_t type, std::uint8_t level,
                                       const proc_info &info, const std::string &message);

/// The same with the given id; hands out the stored dictionary too when asked.
std::vector<unsigned char> build_record(std::uint64_t id, std::uint64_t usec, std::uint32_t type, std::uint8_t level,
                                        const proc_info &info, const std::string &message, GVariant **dict = nullptr);

/// The dictionary stored in a record, or nothing when the payload is not a well-formed one.
GVariant *record_dictionary(const EventRecord *record);

/// Checks, records, announces one event. `sender` holds the ids that decide whether the sender may
/// record the type; without it the ids of `info` do.
int process_event(std::uint64_t usec, std::uint32_t type, unsigned level, std::uint32_t source, proc_info &info,
                  const std::string &message, std::uint64_t *outId, ConnectionFilters *filters,
                  const SenderIdentity *sender = nullptr);

/// Records an event that arrived over the bus. `answered` is set when the call was already
/// answered with an error (a sandboxed sender that cannot be identified).
int process_on_send_event(GDBusMethodInvocation *invocation, std::uint32_t type, unsigned level,
                          const std::string &message, ConnectionFilters *filters, bool *answered);

/// The daemon's own description: its pid (with the parent rule when asked), role and user.
proc_info own_proc_info(std::uint32_t type, bool followParent);

void on_log_wrapped(ConnectionFilters *filters);

} // namespace Auditrelayd
