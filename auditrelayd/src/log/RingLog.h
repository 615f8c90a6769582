#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The ring log: one file of fixed size, mapped into memory, records appended after the newest one
// and wrapping to the front. One process at a time holds it, under an exclusive flock.
namespace Auditrelayd {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the log file is little-endian");

constexpr const char *DefaultLogPath = "/var/log/auditrelayd-v2.log";
constexpr const char *DefaultHeaderInfoDir = "/var/lib/auditrelayd";
constexpr const char *HeaderInfoName = "loginfo.bin";
constexpr std::uint32_t LogVersion = 2;
constexpr std::uint32_t HeaderSize = 64;
constexpr std::uint32_t RecordHeaderSize = 32;
constexpr std::uint32_t EndMarker = 0xFFFFFFFFu;

/// The file's first 64 bytes.
struct LogHeader {
    char magic[4];
    std::uint32_t version;
    std::uint32_t first;
    std::uint32_t next;
    std::uint64_t last_id;
    unsigned char reserved[40];
};
static_assert(sizeof(LogHeader) == HeaderSize);

/// The fixed part of a record; the serialized event dictionary follows it.
struct EventRecord {
    std::uint32_t length;
    std::uint32_t type;
    std::uint64_t id;
    std::uint64_t time;
    std::uint32_t payload_size;
    std::uint32_t padding;
};
static_assert(sizeof(EventRecord) == RecordHeaderSize);

inline const unsigned char *record_payload(const EventRecord *record)
{
    return reinterpret_cast<const unsigned char *>(record) + RecordHeaderSize;
}

/// The longest record a log of that size holds: its whole data area.
inline std::uint32_t auditrelayd_event_max(long logFileSize)
{
    return static_cast<std::uint32_t>(logFileSize - HeaderSize);
}

/// The last data offset at which a record can start.
inline std::uint32_t max_offset(long logFileSize)
{
    return static_cast<std::uint32_t>(logFileSize - HeaderSize - RecordHeaderSize);
}

/// Opens, locks and maps the log of the configured size; 0, or 1 with errno telling why. `lockFlags`
/// is 0 (wait for the lock) or LOCK_NB; no `headerInfoDir` means the default directory.
int open_log(const char *path, int lockFlags, const char *headerInfoDir = nullptr);
void close_log();
bool log_is_open();

std::uint64_t get_last_event_id();
std::uint64_t get_next_event_id();

/// Appends the record (its length set, a multiple of 8) and gives it the next id; 0, or -1 when
/// the file could not be flushed.
int write_event_ex(EventRecord *record, bool *wrapped);

/// Appends records in their order as one commit: the records are flushed, then the header that
/// covers them all, so that a crash leaves all of them or none. When old records must make room
/// first, that move is flushed before anything is copied over them; they make room for records a
/// sixteenth of the area (at most 64 KiB) further on at once, so that in a full ring the move and
/// its flush come once per many records. Each record's id (in its header and
/// in its serialized dictionary) must be the one it gets: `get_next_event_id` for the first, one
/// more for each after it. Takes a prefix: a commit ends after a record that wraps the log and
/// holds at most half the data area (at least one record); `*written` tells how many it took,
/// `*wrapped` whether the last of them wrapped. 0, or -1 when the file could not be flushed.
int write_events_ex(EventRecord *const *records, std::size_t count, std::size_t *written, bool *wrapped);

/// Where a walk over the log stopped: the last record it gave, to go on after without a search.
struct LogPlace {
    std::uint32_t offset = 0;
    std::uint64_t id = 0;
};

/// A walk over the committed records while another thread may commit. It holds the log only while
/// it copies the next few records out of it (at most RecordsPerHold, or 64 KiB unless one record
/// is longer), so that a commit waits for no more than that, however long the walk takes; records
/// a commit pushed out while the walk let go are passed over and told as missed.
class LogWalk {
public:
    static constexpr std::size_t RecordsPerHold = 32;

    /// The records after id `after`, from the oldest one when the next is gone.
    explicit LogWalk(std::uint64_t after);
    /// The records after the one at `place`, where an earlier walk stopped.
    explicit LogWalk(LogPlace place);

    /// The next record, copied: valid until the next call. nullptr at the end of the log.
    const EventRecord *next();
    /// The place of the record `next` gave last.
    LogPlace place() const { return m_given; }
    /// Whether records after `after` (or after the place) were pushed out before the walk got to
    /// them. A walk after id 0 misses nothing at its start: it begins at the oldest record there is.
    bool missed() const { return m_missed; }

private:
    void fill();

    std::uint64_t m_after = 0;
    bool m_started = false;
    bool m_ended = false;
    bool m_missed = false;
    LogPlace m_copiedLast; // the last record copied, where the next copy goes on
    LogPlace m_given;
    std::vector<std::uint64_t> m_copies;  // 8-byte aligned, as records are
    std::vector<std::size_t> m_starts;    // where each copied record begins, in bytes
    std::vector<std::uint32_t> m_offsets; // and where it lies in the log
    std::size_t m_nextCopy = 0;
};

/// Walks for a process that does not commit meanwhile (the client, tests, tools). They see only
/// committed records: those the last completed flush of the header covers.
const EventRecord *get_first_event();
const EventRecord *get_next_event(const EventRecord *record);
const EventRecord *find_event(std::uint64_t id);

/// Copies the first `size` bytes of the file at `path` to "<path><seconds>.old" (or, when that
/// exists, "<path><seconds>-<n>.old"), never over an earlier copy; 0 or -1.
int copy_old_log(const char *path, long size);

/// The open log's header, for tools that look at the file as it is.
const LogHeader *log_header();

} // namespace Auditrelayd
