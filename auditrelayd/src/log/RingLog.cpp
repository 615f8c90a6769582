#include "log/RingLog.h"

#include "EventTable.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace Auditrelayd {
namespace {

constexpr char Magic[4] = {'v', 'e', 'l', 'k'};
constexpr int MaxCopiesPerSecond = 1000;
constexpr std::uint32_t MaxRoomStep = 64 * 1024;

struct LogState {
    int fd = -1;
    unsigned char *map = nullptr;
    long size = 0;
    // What the last completed flush of the header holds: the walks stop there, so that nobody
    // reads a record that a crash could still take back.
    std::uint32_t committedNext = 0;
    std::uint64_t committedLastId = 0;
    // A commit in flight that pushes out every older record leaves nothing to walk until it ends.
    bool emptyUntilCommit = false;
};

LogState state;
// The daemon commits on the thread that reads its calls and walks the log for queries on the main
// loop: a walk shares this, and a commit takes it alone only where it changes what a walk reads
// (the oldest record's start, the committed end), never while it waits for the disk.
std::shared_mutex walkers;

LogHeader *header()
{
    return reinterpret_cast<LogHeader *>(state.map);
}

unsigned char *data()
{
    return state.map + HeaderSize;
}

std::uint32_t area()
{
    return auditrelayd_event_max(state.size);
}

std::uint32_t lengthAt(std::uint32_t offset)
{
    std::uint32_t length;
    std::memcpy(&length, data() + offset, sizeof length);
    return length;
}

// The writer changes the file through its descriptor, not through the mapping: a store into a
// shared mapping faults its page writable again after every flush, which made each flush several
// times as dear as after the same bytes written with pwrite. The mapping shows every store at once
// all the same (it is the same page cache), and the walks read it.
bool store(std::uint64_t fileOffset, const void *bytes, std::size_t length)
{
    const auto *from = static_cast<const unsigned char *>(bytes);
    while (length > 0) {
        const ssize_t done = pwrite(state.fd, from, length, static_cast<off_t>(fileOffset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        from += done;
        fileOffset += static_cast<std::uint64_t>(done);
        length -= static_cast<std::size_t>(done);
    }
    return true;
}

bool storeData(std::uint32_t offset, const void *bytes, std::size_t length)
{
    return store(std::uint64_t(HeaderSize) + offset, bytes, length);
}

bool setLengthAt(std::uint32_t offset, std::uint32_t length)
{
    return storeData(offset, &length, sizeof length);
}

// The header's positions and last id, as one store.
bool storeHeader(std::uint32_t first, std::uint32_t next, std::uint64_t lastId)
{
    LogHeader changed = *reinterpret_cast<const LogHeader *>(state.map);
    changed.first = first;
    changed.next = next;
    changed.last_id = lastId;
    return store(0, &changed, sizeof changed);
}

const EventRecord *recordAt(std::uint32_t offset)
{
    return reinterpret_cast<const EventRecord *>(data() + offset);
}

// A record the writer could have produced at that offset: a walk never goes past anything else.
bool plausible(std::uint32_t offset, std::uint32_t length)
{
    if (offset > max_offset(state.size) || offset % 8 != 0)
        return false;
    return length >= RecordHeaderSize && length % 8 == 0 && length <= area() - offset;
}

bool plausibleAt(std::uint32_t offset)
{
    return offset <= max_offset(state.size) && plausible(offset, lengthAt(offset));
}

// The records a commit places before it copies any: laying out the next one sees them where single
// writes would already have copied them. They lie back to back from the commit's start, but for a
// last one that wrapped to the front, so they are found by their offsets without a scan, and a
// commit of many records plans in time proportional to their number.
struct Planned {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> records; // (offset, length), in order
    std::unordered_map<std::uint32_t, std::uint32_t> lengths;     // offset -> length
    std::uint32_t runStart = 0, runEnd = 0;                       // the records before a wrap
    std::uint32_t wrappedEnd = 0;                                 // the end of one at the front
    std::uint32_t marker = EndMarker;                             // where an end marker goes, or nowhere

    std::uint32_t lengthAt(std::uint32_t offset) const
    {
        if (offset == marker)
            return EndMarker;
        const auto found = lengths.find(offset);
        return found == lengths.end() ? Auditrelayd::lengthAt(offset) : found->second;
    }

    bool covers(std::uint32_t offset) const { return offset - runStart < runEnd - runStart || offset < wrappedEnd; }

    void add(std::uint32_t at, std::uint32_t length)
    {
        if (records.empty())
            runStart = runEnd = at;
        if (at == runEnd)
            runEnd = at + length;
        else
            wrappedEnd = at + length;
        records.emplace_back(at, length);
        lengths.emplace(at, length);
    }
};

// Makes everything stored so far durable, data and the size alike (the file's size never changes
// while it is open, so the data's sync covers it).
int flush()
{
    return fdatasync(state.fd) == 0 ? 0 : -1;
}

void fail(const char *what)
{
    const int saved = errno;
    std::perror(what);
    errno = saved;
}

void releaseFile(bool locked)
{
    const int saved = errno;
    if (state.map)
        munmap(state.map, static_cast<size_t>(state.size));
    if (locked)
        flock(state.fd, LOCK_UN);
    close(state.fd);
    state = LogState();
    errno = saved;
}

std::string infoPath(const char *dir)
{
    return std::string(dir) + "/" + HeaderInfoName;
}

// Reads version and magic from the header-info file into the mapped header; false on a short file.
bool loadHeaderInfo(const char *dir)
{
    const int fd = open(infoPath(dir).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::memcpy(header()->magic, Magic, sizeof Magic);
        header()->version = LogVersion;
        return true;
    }
    bool ok = true;
    if (read(fd, &header()->version, 4) != 4) {
        std::fputs("can't read version", stderr);
        ok = false;
    } else if (read(fd, header()->magic, 4) != 4) {
        std::fputs("can't read magic", stderr);
        ok = false;
    }
    close(fd);
    return ok;
}

// Replaces the header-info file through a synced temporary file, so that a crash leaves either the
// old file or the new one, never a short one.
bool storeHeaderInfo(const char *dir)
{
    if (mkdir(dir, 0700) != 0 && errno != EEXIST)
        fail("can't create header info directory");
    std::memcpy(header()->magic, Magic, sizeof Magic);
    header()->version = LogVersion;
    const std::string target = infoPath(dir);
    const std::string temporary = target + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        fail("can't open info file");
        return false;
    }
    const std::uint32_t version = LogVersion;
    bool ok = true;
    if (write(fd, &version, 4) != 4) {
        fail("can't write version to file");
        ok = false;
    } else if (write(fd, Magic, 4) != 4) {
        fail("can't write magic to file");
        ok = false;
    } else if (fsync(fd) != 0) {
        fail("can't sync info file");
        ok = false;
    }
    close(fd);
    if (ok && rename(temporary.c_str(), target.c_str()) != 0) {
        fail("can't replace info file");
        ok = false;
    }
    if (!ok) {
        unlink(temporary.c_str());
        return false;
    }
    const int dirFd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

// The id of the newest record the old file holds, so that a resized log goes on from it.
std::uint64_t oldLastId(long oldSize)
{
    LogHeader old{};
    if (oldSize < static_cast<long>(sizeof old) || pread(state.fd, &old, sizeof old, 0) != sizeof old)
        return 0;
    return std::memcmp(old.magic, Magic, sizeof Magic) == 0 ? old.last_id : 0;
}

// Gives the file the configured size. The old content is kept in the ".old" copy, and the file
// starts a fresh ring that keeps the last id: its header is rewritten and synced before the size
// changes, so a crash at any step leaves either the old log or an empty one that goes on with
// the same ids.
bool resize(const char *path, long oldSize)
{
    // A log made just now holds nothing to keep.
    if (oldSize > 0 && copy_old_log(path, oldSize) != 0) {
        fail("can't create copy of log");
        return false;
    }
    LogHeader fresh{};
    std::memcpy(fresh.magic, Magic, sizeof Magic);
    fresh.version = LogVersion;
    fresh.last_id = oldLastId(oldSize);
    const std::uint32_t noRecord = 0;
    if (pwrite(state.fd, &fresh, sizeof fresh, 0) != sizeof fresh ||
        pwrite(state.fd, &noRecord, sizeof noRecord, HeaderSize) != sizeof noRecord || fsync(state.fd) != 0) {
        fail("can't reset log header");
        return false;
    }
    const int error = posix_fallocate(state.fd, 0, state.size);
    if (error != 0) {
        errno = error;
        fail("posix_fallocate error");
        return false;
    }
    if (ftruncate(state.fd, state.size) != 0) {
        fail("ftruncate file");
        return false;
    }
    if (fsync(state.fd) != 0) {
        fail("fsync log");
        return false;
    }
    return true;
}

bool headerValid()
{
    const LogHeader *h = header();
    return std::memcmp(h->magic, Magic, sizeof Magic) == 0 && h->version >= LogVersion &&
           h->first <= max_offset(state.size) && h->first % 8 == 0 && h->next <= area() && h->next % 8 == 0;
}

const EventRecord *firstRecord(bool committedOnly)
{
    const std::uint32_t first = header()->first;
    if ((committedOnly && state.emptyUntilCommit) || !plausibleAt(first))
        return nullptr;
    const EventRecord *record = recordAt(first);
    return committedOnly && record->id > state.committedLastId ? nullptr : record;
}

// A walk ends at `next`, and at anything the writer cannot have left: a record out of the limits,
// one that crosses `next`, or one whose id does not grow (which also ends a second lap). Records
// with an id beyond `last_id` were not committed. `atNext` tells whether the walk ended at `next`.
const EventRecord *nextRecord(const EventRecord *record, bool committedOnly, bool *atNext = nullptr)
{
    const auto position = static_cast<std::uint32_t>(reinterpret_cast<const unsigned char *>(record) - data());
    const std::uint32_t next = state.committedNext;
    const std::uint64_t end = std::uint64_t(position) + record->length;
    if (atNext)
        *atNext = end == next;
    if (end == next || (position < next && end > next))
        return nullptr;
    std::uint32_t candidate = 0;
    if (end <= max_offset(state.size) && lengthAt(static_cast<std::uint32_t>(end)) <= area())
        candidate = static_cast<std::uint32_t>(end);
    else if (next == 0)
        return nullptr;
    if (!plausibleAt(candidate))
        return nullptr;
    const EventRecord *result = recordAt(candidate);
    if (result->id <= record->id || (committedOnly && result->id > state.committedLastId))
        return nullptr;
    return result;
}

// `next` and `last_id` share one flush, which a crash may tear either way. `next` can cover records
// whose ids lie beyond `last_id`: they were flushed before the header, so they are committed. Or
// `last_id` names records that `next` does not cover: they were never committed (nor answered), and
// their ids go to the next records, so that ids run on without a gap and a reader that asks after
// the newest record it has is not told that it missed any.
void reconcileLastId()
{
    state.committedNext = header()->next;
    state.committedLastId = header()->last_id;
    const EventRecord *last = nullptr;
    bool atNext = false;
    for (const EventRecord *record = firstRecord(false); record; record = nextRecord(record, false, &atNext))
        last = record;
    if (last && atNext && last->id != header()->last_id) {
        state.committedLastId = last->id;
        if (storeHeader(header()->first, header()->next, last->id))
            flush();
    }
}

// Moves `first` over the records that lie in [from, to), the space the next record takes. When the
// walk comes round to `from` again every record was in the way: the new one is then the oldest.
std::uint32_t pushOut(const Planned &planned, std::uint32_t first, std::uint32_t from, std::uint32_t to)
{
    const std::uint32_t limit = area() / RecordHeaderSize + 1;
    for (std::uint32_t steps = 0; first >= from && first < to; ++steps) {
        if (first > max_offset(state.size) || !plausible(first, planned.lengthAt(first)) || steps > limit)
            return from;
        first += planned.lengthAt(first);
        if (first > max_offset(state.size) || planned.lengthAt(first) > area()) {
            first = 0;
            if (from == 0)
                return from;
        }
    }
    return first;
}

// How far ahead of a record the oldest records make room once they must move at all: moving
// `first` costs a flush of its own before the records are copied, and moved in steps of many
// records that flush comes once per many commits instead of with each one.
std::uint32_t roomStep()
{
    return std::min<std::uint32_t>(MaxRoomStep, area() / 16) / 8 * 8;
}

// Moves `first`, already out of the way of a record that ends at `end`, on over the records that
// lie within the next step, up to the end of the area at most (where `first` goes to the front).
std::uint32_t makeRoom(const Planned &planned, std::uint32_t first, std::uint32_t end)
{
    if (first < end || planned.lengthAt(first) == 0)
        return first;
    const std::uint32_t to =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(end) + roomStep(), area()));
    return pushOut(planned, first, end, to);
}

} // namespace

int open_log(const char *path, int lockFlags, const char *headerInfoDir)
{
    const char *dir = headerInfoDir ? headerInfoDir : DefaultHeaderInfoDir;
    state.size = settings().logFileSize;
    state.fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (state.fd < 0) {
        fail("open log");
        state = LogState();
        return 1;
    }
    // The lock comes before any change to the file: another holder has it mapped.
    if (flock(state.fd, LOCK_EX | lockFlags) != 0) {
        fail("lock file");
        releaseFile(false);
        return 1;
    }
    struct stat status {};
    if (fstat(state.fd, &status) != 0) {
        fail("invalid log");
        releaseFile(true);
        errno = 0;
        return 1;
    }
    // The log holds who did what: it is its owner's alone, also when it was made with another mode.
    if ((status.st_mode & 07777) != 0600 && fchmod(state.fd, 0600) != 0) {
        fail("chmod log");
        releaseFile(true);
        return 1;
    }
    if (status.st_size != state.size && !resize(path, status.st_size)) {
        releaseFile(true);
        return 1;
    }
    void *map = mmap(nullptr, static_cast<size_t>(state.size), PROT_READ | PROT_WRITE, MAP_SHARED, state.fd, 0);
    if (map == MAP_FAILED) {
        fail("mmap");
        releaseFile(true);
        return 1;
    }
    state.map = static_cast<unsigned char *>(map);
    if (!loadHeaderInfo(dir)) {
        fail("deserailize log header");
        releaseFile(true);
        return 1;
    }
    if (!headerValid()) {
        std::fputs("File corrupted\n", stderr);
        releaseFile(true);
        errno = EINVAL;
        return 1;
    }
    if (!storeHeaderInfo(dir)) {
        fail("serailize log header");
        releaseFile(true);
        return 1;
    }
    reconcileLastId();
    return 0;
}

void close_log()
{
    if (state.fd >= 0)
        releaseFile(true);
}

bool log_is_open()
{
    return state.fd >= 0;
}

const LogHeader *log_header()
{
    return header();
}

std::uint64_t get_last_event_id()
{
    const std::shared_lock reading(walkers);
    return state.committedLastId;
}

std::uint64_t get_next_event_id()
{
    return header()->last_id + 1;
}

// `next` and `last_id` are the commit: the records are copied and flushed beyond `next` first, and
// only then do both move, in the last flush. A crash before that leaves the log as it was, but for
// the oldest records that made room.
int write_event_ex(EventRecord *record, bool *wrapped)
{
    std::size_t written = 0;
    return write_events_ex(&record, 1, &written, wrapped);
}

// Records are laid out one after the other exactly as single writes would lay them out; only the
// flushes are shared.
int write_events_ex(EventRecord *const *records, std::size_t count, std::size_t *written, bool *wrapped)
{
    *written = 0;
    *wrapped = false;
    if (count == 0)
        return 0;
    std::unique_lock planning(walkers);
    LogHeader *h = header();
    const std::uint32_t oldFirst = h->first;
    std::uint32_t first = oldFirst;
    std::uint32_t next = h->next;
    bool marked = false;
    bool stored = true; // every store so far went into the file
    // A commit of at most half the area never pushes out a record of its own.
    const std::uint32_t budget = area() / 2;
    std::uint64_t taken = 0;
    Planned planned;
    while (planned.records.size() < count && !*wrapped) {
        const std::uint32_t length = records[planned.records.size()]->length;
        if (!planned.records.empty() && taken + length > budget)
            break;
        std::uint32_t at = next;
        std::uint32_t end = next + length;
        std::uint32_t moved = first;
        if (planned.lengthAt(moved) != 0)
            moved = pushOut(planned, moved, next, end);
        const bool wraps = end > area();
        if (wraps) {
            if (next <= max_offset(state.size))
                planned.marker = next;
            at = 0;
            end = length;
            if (planned.lengthAt(moved) != 0 && moved < length)
                moved = pushOut(planned, moved, 0, length);
        }
        if (moved != first)
            moved = makeRoom(planned, moved, end);
        // The header flushed before the copies must not name a record of this commit as the
        // oldest: that one is left to the next commit, as if this step had not been planned.
        if (planned.covers(moved)) {
            planned.marker = EndMarker;
            break;
        }
        if (planned.marker != EndMarker) {
            stored = setLengthAt(planned.marker, EndMarker) && stored;
            marked = true;
        }
        planned.add(at, length);
        first = moved;
        next = end;
        taken += length;
        *wrapped = wraps;
    }
    *written = planned.records.size();
    if (first != oldFirst)
        stored = storeHeader(first, h->next, h->last_id) && stored;
    state.emptyUntilCommit = planned.covers(first);
    planning.unlock();
    // Walks run from the new oldest record to the committed end, clear of everything stored below.
    if (!stored || ((first != oldFirst || marked) && flush() != 0))
        return -1;
    std::uint64_t id = h->last_id;
    for (std::size_t i = 0; i < planned.records.size() && stored; ++i) {
        records[i]->id = ++id;
        stored = storeData(planned.records[i].first, records[i], records[i]->length);
    }
    if (!stored || flush() != 0)
        return -1;
    if (!storeHeader(first, next, id) || flush() != 0)
        return -1;
    const std::lock_guard committed(walkers);
    state.committedNext = next;
    state.committedLastId = id;
    state.emptyUntilCommit = false;
    return 0;
}

namespace {

constexpr std::size_t BytesPerHold = 64 * 1024;
// Records passed over in search of a walk's start before the walk lets the log go once.
constexpr std::size_t HopsPerHold = 4096;

LogPlace placeOf(const EventRecord *record)
{
    return {static_cast<std::uint32_t>(reinterpret_cast<const unsigned char *>(record) - data()), record->id};
}

// The record at `place` when no commit has pushed it out since: records from the oldest one on
// never move, and their ids grow by one from each to the next.
const EventRecord *storedAt(const LogPlace &place)
{
    const EventRecord *first = firstRecord(true);
    if (!first || first->id > place.id || place.id > state.committedLastId || !plausibleAt(place.offset))
        return nullptr;
    const EventRecord *record = recordAt(place.offset);
    return record->id == place.id ? record : nullptr;
}

} // namespace

LogWalk::LogWalk(std::uint64_t after)
    : m_after(after)
{
}

LogWalk::LogWalk(LogPlace place)
    : m_after(place.id)
    , m_started(true)
    , m_copiedLast(place)
    , m_given(place)
{
}

const EventRecord *LogWalk::next()
{
    while (m_nextCopy == m_starts.size()) {
        if (m_ended)
            return nullptr;
        fill();
    }
    const std::size_t at = m_starts[m_nextCopy++];
    const auto *record =
        reinterpret_cast<const EventRecord *>(reinterpret_cast<const unsigned char *>(m_copies.data()) + at);
    m_given = {m_offsets[m_nextCopy - 1], record->id};
    return record;
}

// One hold of the log: the walk's place found again, the records up to `after` passed over, and
// the next few copied.
void LogWalk::fill()
{
    m_copies.clear();
    m_starts.clear();
    m_offsets.clear();
    m_nextCopy = 0;
    const std::shared_lock reading(walkers);
    const EventRecord *record = nullptr;
    if (!m_started) {
        m_started = true;
        record = firstRecord(true);
        if (!record || m_after >= state.committedLastId) {
            m_ended = true;
            return;
        }
        m_missed = m_after != 0 && record->id > m_after + 1;
    } else if (const EventRecord *last = storedAt(m_copiedLast)) {
        record = nextRecord(last, true);
    } else {
        // Pushed out while the walk let go: it goes on at the oldest record, unless the file was
        // damaged from outside, where it ends.
        record = firstRecord(true);
        if (record && record->id <= m_copiedLast.id)
            record = nullptr;
        if (record && record->id > std::max(m_copiedLast.id, m_after) + 1)
            m_missed = true;
    }
    for (std::size_t hops = 0; record && record->id <= m_after; ++hops) {
        if (hops == HopsPerHold)
            return;
        m_copiedLast = placeOf(record);
        record = nextRecord(record, true);
    }
    std::size_t bytes = 0;
    while (record && m_starts.size() < RecordsPerHold && (bytes == 0 || bytes + record->length <= BytesPerHold)) {
        m_copies.resize((bytes + record->length) / sizeof(std::uint64_t));
        std::memcpy(reinterpret_cast<unsigned char *>(m_copies.data()) + bytes, record, record->length);
        m_starts.push_back(bytes);
        m_offsets.push_back(placeOf(record).offset);
        bytes += record->length;
        m_copiedLast = placeOf(record);
        record = nextRecord(record, true);
    }
    m_ended = !record;
}

const EventRecord *get_first_event()
{
    return firstRecord(true);
}

const EventRecord *get_next_event(const EventRecord *record)
{
    return nextRecord(record, true);
}

const EventRecord *find_event(std::uint64_t id)
{
    for (const EventRecord *record = get_first_event(); record; record = get_next_event(record)) {
        if (record->id == id)
            return record;
        if (record->id > id)
            return nullptr;
    }
    return nullptr;
}

// A copy never replaces an earlier one: a second copy within the same second gets a number.
int copy_old_log(const char *path, long size)
{
    char name[4096];
    const long seconds = static_cast<long>(std::time(nullptr));
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        if (attempt == 0)
            std::snprintf(name, sizeof name, "%s%-ld.old", path, seconds);
        else
            std::snprintf(name, sizeof name, "%s%ld-%d.old", path, seconds, attempt);
        fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && (errno != EEXIST || attempt == MaxCopiesPerSecond)) {
            std::fprintf(stderr, "unable to open '%s': %s\n", name, std::strerror(errno));
            return -1;
        }
    }
    off_t offset = 0;
    while (offset < size) {
        const ssize_t sent = sendfile(fd, state.fd, &offset, static_cast<size_t>(size - offset));
        if (sent < 0) {
            std::fprintf(stderr, "error from sendfile: %s\n", std::strerror(errno));
            close(fd);
            return -1;
        }
        if (sent == 0)
            break;
    }
    if (offset != size) {
        std::fprintf(stderr, "incomplete transfer from sendfile: %ld of %ld bytes\n", static_cast<long>(offset), size);
        close(fd);
        return -1;
    }
    if (fsync(fd) != 0) {
        std::fprintf(stderr, "unable to sync '%s': %s\n", name, std::strerror(errno));
        close(fd);
        return -1;
    }
    close(fd);
    // The log goes on from here as a fresh ring of its new size: what it held is in the copy only.
    std::printf("Created a copy of the old log %s: %ld bytes kept; the log starts empty at its new size of %ld "
                "bytes\n",
                name, size, state.size);
    std::fflush(stdout);
    return 0;
}

} // namespace Auditrelayd
