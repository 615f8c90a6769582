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

/// Learns what became of an event: its status and, when recorded, the id it got (0 otherwise).
using EventDone = std::function<void(int status, std::uint64_t id)>;

/// An event that the policy let through, on its way into the log.
struct AdmittedEvent {
    std::uint64_t usec = 0;
    std::uint32_t type = 0;
    std::uint8_t level = 0;
    proc_info info;
    std::string message;
    ConnectionFilters *filters = nullptr;
    EventDone done;
};

/// Writes admitted events after the call that admitted them: while one is set, the pipeline hands
/// each admitted event to it (from any thread), and the writer answers `done` after the event was
/// written (or not), and has it announced with `announce_recorded` on the main loop.
class EventWriter {
public:
    virtual ~EventWriter() = default;
    virtual void submit(AdmittedEvent event) = 0;
    /// Writes and answers every event handed over so far before it returns.
    virtual void settle() = 0;
    /// Commits on the loop of `context` from now on.
    virtual void commit_in(GMainContext *context) = 0;
};
void set_event_writer(EventWriter *writer);
EventWriter *event_writer();

/// Returns once every admitted event is written and answered (at once without an event writer).
void settle_events();

/// What follows a written record: its announcement and, when it wrapped the log, the reaction.
void announce_recorded(GVariant *event, bool wrapped, ConnectionFilters *filters);

/// Logs that the event's record could not be written.
void warn_not_written(std::uint64_t id, const AdmittedEvent &event);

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
/// record the type; without it the ids of `info` do. Without an event writer the event is written
/// before this returns its status, and `outId` is set. With one, an admitted event is handed to it
/// and the status is 0; `done` (when given) learns the outcome in every case.
int process_event(std::uint64_t usec, std::uint32_t type, unsigned level, std::uint32_t source, proc_info &info,
                  const std::string &message, std::uint64_t *outId, ConnectionFilters *filters,
                  const SenderIdentity *sender = nullptr, EventDone done = {});

/// Records an event that arrived over the bus at `usec` from a caller identified as `info`, with
/// the ids the bus vouches for in `sender`; `done` learns the status for the reply.
void process_on_send_event(std::uint64_t usec, std::uint32_t type, unsigned level, const std::string &message,
                           proc_info info, const SenderIdentity &sender, ConnectionFilters *filters, EventDone done);

/// The daemon's own description: its pid (with the parent rule when asked), role and user.
proc_info own_proc_info(std::uint32_t type, bool followParent);

void on_log_wrapped(ConnectionFilters *filters);

} // namespace Auditrelayd
