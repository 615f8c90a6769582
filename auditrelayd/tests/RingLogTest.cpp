#include "JournalTestSupport.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <linux/magic.h>
#include <optional>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

using namespace Auditrelayd;
using namespace AuditrelaydTest;
namespace fs = std::filesystem;

namespace {

std::uint32_t lengthAtDataOffset(std::uint32_t offset)
{
    std::uint32_t length;
    std::memcpy(&length, reinterpret_cast<const unsigned char *>(log_header()) + HeaderSize + offset, sizeof length);
    return length;
}

LogHeader *writableHeader()
{
    return const_cast<LogHeader *>(log_header());
}

// The pages of the mapped log that the kernel still holds dirty, i.e. written but not yet on the
// disk; nothing when the page flags cannot be read (they need CAP_SYS_ADMIN).
std::optional<std::vector<std::size_t>> dirtyLogPages(long size)
{
    const int pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    const int flags = open("/proc/kpageflags", O_RDONLY | O_CLOEXEC);
    std::optional<std::vector<std::size_t>> dirty;
    if (pagemap >= 0 && flags >= 0) {
        dirty.emplace();
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const auto base = reinterpret_cast<std::uintptr_t>(log_header());
        for (std::size_t i = 0; i * page < static_cast<std::size_t>(size); ++i) {
            // The writer stores through the descriptor: a page shows in the mapping's page table
            // only once it was read through it.
            static_cast<void>(*reinterpret_cast<const volatile unsigned char *>(base + i * page));
            std::uint64_t entry = 0, pageFlags = 0;
            if (pread(pagemap, &entry, sizeof entry, static_cast<off_t>((base / page + i) * sizeof entry)) !=
                sizeof entry) {
                dirty.reset();
                break;
            }
            const std::uint64_t frame = entry & ((std::uint64_t(1) << 55) - 1);
            if (!(entry >> 63))
                continue;
            if (frame == 0 || pread(flags, &pageFlags, sizeof pageFlags,
                                    static_cast<off_t>(frame * sizeof pageFlags)) != sizeof pageFlags) {
                dirty.reset();
                break;
            }
            constexpr std::uint64_t KpfDirty = std::uint64_t(1) << 4;
            if (pageFlags & KpfDirty)
                dirty->push_back(i);
        }
    }
    if (pagemap >= 0)
        close(pagemap);
    if (flags >= 0)
        close(flags);
    return dirty;
}

// The log's file as it lies on the disk.
std::string fileBytes(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// What the copies of old logs beside the log hold.
std::vector<std::string> oldCopies(const fs::path &dir)
{
    std::vector<std::string> copies;
    for (const auto &entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".old")
            copies.push_back(fileBytes(entry.path()));
    }
    return copies;
}

} // namespace

TEST(RingLog, FreshLogIsEmptyAndTheFirstRecordGetsIdOne)
{
    ScratchLog log;
    testing::internal::CaptureStdout();
    ASSERT_EQ(log.open(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Created a copy"), std::string::npos);
    EXPECT_TRUE(oldCopies(log.dir.path()).empty());
    EXPECT_EQ(fs::file_size(log.path), static_cast<std::uintmax_t>(MinLogFileSize));
    EXPECT_EQ(get_first_event(), nullptr);
    EXPECT_EQ(get_last_event_id(), 0u);

    EXPECT_EQ(writeRecord(recordOfLength(1024)), 1u);
    EXPECT_EQ(log_header()->first, 0u);
    EXPECT_EQ(log_header()->next, 1024u);
    EXPECT_EQ(get_last_event_id(), 1u);
    EXPECT_EQ(get_next_event_id(), 2u);
    ASSERT_NE(find_event(1), nullptr);
    EXPECT_EQ(find_event(1)->id, 1u);
    EXPECT_EQ(find_event(2), nullptr);
}

// When the oldest records must make room, they make room for the next few records too (a
// sixteenth of the data area, at most 64 KiB): here the 128th record pushes out the first nine.
TEST(RingLog, The128thRecordOfAKibibyteWrapsBehindAnEndMarker)
{
    ScratchLog log;
    ASSERT_EQ(log.open(), 0);
    const auto record = recordOfLength(1024);
    bool wrapped = false;
    for (int i = 0; i < 127; ++i) {
        writeRecord(record, &wrapped);
        ASSERT_FALSE(wrapped) << "record " << i + 1;
    }
    EXPECT_EQ(log_header()->next, 130048u);
    writeRecord(record, &wrapped);
    EXPECT_TRUE(wrapped);
    EXPECT_EQ(lengthAtDataOffset(130048), EndMarker);
    EXPECT_EQ(log_header()->first, 9216u);
    EXPECT_EQ(log_header()->next, 1024u);
    EXPECT_EQ(walkedIds(), range(10, 128));

    // The room made lasts: the next record moves nothing.
    writeRecord(record, &wrapped);
    EXPECT_FALSE(wrapped);
    EXPECT_EQ(log_header()->first, 9216u);
    EXPECT_EQ(walkedIds(), range(10, 129));
    EXPECT_EQ(find_event(1), nullptr);
    ASSERT_NE(find_event(128), nullptr);
    EXPECT_EQ(reinterpret_cast<const unsigned char *>(find_event(128)),
              reinterpret_cast<const unsigned char *>(log_header()) + HeaderSize);
}

// In a full ring the oldest records' start moves, with a flush of its own, once per several
// records, not with each one: lap after lap, and the walks still see every record from the oldest
// kept one to the newest.
TEST(RingLog, InAFullRingTheOldestRecordsMoveOncePerSeveralRecords)
{
    ScratchLog log;
    ASSERT_EQ(log.open(), 0);
    const auto record = recordOfLength(1024);
    int writes = 0;
    int moves = 0;
    for (int wraps = 0; wraps < 3; ++writes) {
        const std::uint32_t before = log_header()->first;
        bool wrapped = false;
        writeRecord(record, &wrapped);
        wraps += wrapped;
        moves += wraps > 0 && log_header()->first != before;
        const std::vector<std::uint64_t> ids = walkedIds();
        ASSERT_FALSE(ids.empty());
        ASSERT_EQ(ids, range(ids.front(), get_last_event_id())) << "after write " << writes + 1;
    }
    // A sixteenth of this area is eight records of a kibibyte: one move per seven records or more.
    EXPECT_GT(moves, 0);
    EXPECT_LE(moves, writes / 7 + 2) << writes << " writes";
}

TEST(RingLog, ARecordAsLongAsTheDataAreaFitsOnlyAtTheFront)
{
    ScratchLog log;
    ASSERT_EQ(log.open(), 0);
    writeRecord(recordOfLength(1024));
    bool wrapped = false;
    writeRecord(recordOfLength(auditrelayd_event_max(MinLogFileSize)), &wrapped);
    EXPECT_TRUE(wrapped);
    EXPECT_EQ(log_header()->first, 0u);
    EXPECT_EQ(walkedIds(), range(2, 2));
    // The next record pushes the whole area out, and the log holds it alone.
    writeRecord(recordOfLength(1024), &wrapped);
    EXPECT_TRUE(wrapped);
    EXPECT_EQ(walkedIds(), range(3, 3));
}

TEST(RingLog, IdsGoOnAcrossReopening)
{
    ScratchLog log;
    ASSERT_EQ(log.open(), 0);
    for (int i = 0; i < 3; ++i)
        writeRecord(recordOfLength(768));
    close_log();
    ASSERT_EQ(log.open(), 0);
    EXPECT_EQ(writeRecord(recordOfLength(768)), 4u);
    EXPECT_EQ(walkedIds(), range(1, 4));
}

TEST(RingLog, ANewSizeKeepsTheOldLogInACompleteCopyAndGoesOnWithTheIds)
{
    ScratchLog log;
    ASSERT_EQ(log.open(), 0);
    for (int i = 0; i < 5; ++i)
        writeRecord(recordOfLength(768));
    close_log();
    std::ifstream in(log.path, std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(in)), {});

    settings().logFileSize = 2 * MinLogFileSize;
    testing::internal::CaptureStdout();
    ASSERT_EQ(log.open(), 0);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find(".old: 131072 bytes kept; the log starts empty at its new size of 262144 bytes\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(fs::file_size(log.path), static_cast<std::uintmax_t>(2 * MinLogFileSize));
    EXPECT_EQ(get_first_event(), nullptr);
    EXPECT_EQ(writeRecord(recordOfLength(768)), 6u);

    // The first open had nothing to keep; the resize copied the whole old log.
    const std::vector<std::string> copies = oldCopies(log.dir.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0], before);
}

// Copies are named by the second: a resize within the same second as another, or finding copies
// of those seconds already there, takes another name instead of overwriting them.
TEST(RingLog, ACopyOfTheOldLogNeverReplacesAnEarlierOne)
{
    ScratchLog log;
    const auto now = std::time(nullptr);
    for (auto second = now; second < now + 3; ++second)
        log.dir.write(log.path.filename().string() + std::to_string(second) + ".old", "kept");
    ASSERT_EQ(log.open(), 0);
    writeRecord(recordOfLength(768));
    close_log();
    const std::string first = fileBytes(log.path);
    settings().logFileSize = 2 * MinLogFileSize;
    ASSERT_EQ(log.open(), 0);
    writeRecord(recordOfLength(768));
    close_log();
    const std::string second = fileBytes(log.path);
    settings().logFileSize = MinLogFileSize;
    ASSERT_EQ(log.open(), 0);

    std::vector<std::string> copies = oldCopies(log.dir.path());
    std::sort(copies.begin(), copies.end());
    EXPECT_EQ(copies, (std::vector<std::string>{"kept", "kept", "kept", first, second})) << copies.size();
}

// The log is its owner's alone, also when it was made before with another mode, whether it is kept
// or rebuilt at another size.
TEST(RingLog, TheLogIsReadableByItsOwnerOnlyWhateverModeItHad)
{
    for (const long size : {MinLogFileSize, 2 * MinLogFileSize}) {
        ScratchLog log;
        ASSERT_EQ(log.open(), 0);
        close_log();
        ASSERT_EQ(::chmod(log.path.c_str(), 0644), 0);
        settings().logFileSize = size;
        ASSERT_EQ(log.open(), 0) << size;
        EXPECT_EQ(fs::status(log.path).permissions(), fs::perms(0600)) << size;
    }
}

TEST(RingLog, AHeldLockRefusesANonBlockingOpenAndLeavesAResizeToTheHolder)
{
    ScratchLog log;
    ASSERT_EQ(log.open(), 0);
    writeRecord(recordOfLength(768));
    close_log();
    const int holder = ::open(log.path.c_str(), O_RDWR);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);

    settings().logFileSize = 2 * MinLogFileSize;
    const int status = log.open(LOCK_NB);
    const int error = errno;
    EXPECT_EQ(status, 1);
    EXPECT_EQ(error, EWOULDBLOCK);
    EXPECT_EQ(fs::file_size(log.path), static_cast<std::uintmax_t>(MinLogFileSize));
    ::close(holder);
}

TEST(RingLog, AHeaderInfoFileOfAnotherFormatIsRefused)
{
    ScratchLog log;
    ASSERT_EQ(log.open(), 0);
    close_log();
    log.dir.write("info/loginfo.bin", std::string("\x02\0\0\0xxxx", 8));
    testing::internal::CaptureStderr();
    EXPECT_EQ(log.open(), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("File corrupted"), std::string::npos);
    EXPECT_FALSE(log_is_open());
}

TEST(RingLog, RefusesAHeaderWhosePositionsLieOutsideTheFile)
{
    for (const auto &[first, next] : {std::pair(131040u, 0u), std::pair(0u, 200000u), std::pair(4u, 8u)}) {
        ScratchLog log;
        ASSERT_EQ(log.open(), 0);
        writableHeader()->first = first;
        writableHeader()->next = next;
        close_log();
        testing::internal::CaptureStderr();
        EXPECT_EQ(log.open(), 1) << first << " " << next;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("File corrupted"), std::string::npos);
    }
}

// A record copied but not committed (the writer was killed before `next` moved) stays invisible,
// and the next write takes its place and its id.
TEST(RingLog, ARecordBeyondNextIsNotCommitted)
{
    ScratchLog log;
    ASSERT_EQ(log.open(), 0);
    writeRecord(recordOfLength(768));
    auto pending = recordOfLength(768);
    reinterpret_cast<EventRecord *>(pending.data())->id = 2;
    std::memcpy(const_cast<unsigned char *>(reinterpret_cast<const unsigned char *>(log_header())) + HeaderSize + 768,
                pending.data(), pending.size());
    close_log();
    ASSERT_EQ(log.open(), 0);
    EXPECT_EQ(walkedIds(), range(1, 1));
    EXPECT_EQ(writeRecord(recordOfLength(768)), 2u);
    EXPECT_EQ(walkedIds(), range(1, 2));
}

TEST(RingLog, ACommittedRecordWhoseIdTheHeaderMissedIsAdoptedOnOpen)
{
    ScratchLog log;
    ASSERT_EQ(log.open(), 0);
    writeRecord(recordOfLength(768));
    writeRecord(recordOfLength(768));
    writableHeader()->last_id = 1;
    close_log();
    ASSERT_EQ(log.open(), 0);
    EXPECT_EQ(get_last_event_id(), 2u);
    EXPECT_EQ(writeRecord(recordOfLength(768)), 3u);
    EXPECT_EQ(walkedIds(), range(1, 3));
}

// The other tear: `last_id` names records that `next` never covered. Their ids go to the next
// records, and a reader that has the newest committed record is told it missed nothing.
TEST(RingLog, ATornHeaderThatNamesUncommittedIdsGivesThemToTheNextRecords)
{
    ScratchLog log;
    ASSERT_EQ(log.open(), 0);
    writeRecord(recordOfLength(768));
    writeRecord(recordOfLength(768));
    writableHeader()->last_id = 5;
    close_log();
    ASSERT_EQ(log.open(), 0);
    EXPECT_EQ(get_last_event_id(), 2u);
    EXPECT_EQ(log_header()->last_id, 2u);
    EXPECT_EQ(find_event(3), nullptr);
    EXPECT_EQ(writeRecord(recordOfLength(768)), 3u);
    EXPECT_EQ(walkedIds(), range(1, 3));
}

// Damage from outside: every walk stops at what the writer cannot have left.
TEST(RingLog, WalksStopAtDamagedRecords)
{
    struct Case {
        const char *what;
        std::uint32_t offset; // data offset of the field to damage
        std::uint32_t value;
        std::vector<std::uint64_t> walked;
    };
    const Case cases[] = {
        {"length under 32 bytes", 1536, 16, range(1, 2)},
        {"unaligned length", 1536, 1540, range(1, 2)},
        {"length past the area", 1536, 131000, range(1, 2)},
        {"id that does not grow", 1536 + 8, 1, range(1, 2)},
    };
    for (const Case &c : cases) {
        ScratchLog log;
        ASSERT_EQ(log.open(), 0);
        for (int i = 0; i < 4; ++i)
            writeRecord(recordOfLength(768));
        auto *data = const_cast<unsigned char *>(reinterpret_cast<const unsigned char *>(log_header())) + HeaderSize;
        std::memcpy(data + c.offset, &c.value, sizeof c.value);
        EXPECT_EQ(walkedIds(), c.walked) << c.what;
        EXPECT_EQ(find_event(4), nullptr) << c.what;
    }
}

// Every write leaves nothing of the log unsynced: the record's pages where it crosses a page
// boundary, the end marker and the record at the front when it wraps, the header after old
// records made room.
TEST(RingLog, EveryWriteLeavesNoPageOfTheLogUnsynced)
{
    ScratchLog log;
    struct statfs fileSystem {};
    ASSERT_EQ(statfs(log.dir.path().c_str(), &fileSystem), 0);
    if (fileSystem.f_type == TMPFS_MAGIC)
        GTEST_SKIP() << "the scratch log lies on tmpfs, which keeps every page dirty";
    ASSERT_EQ(log.open(), 0);
    if (!dirtyLogPages(MinLogFileSize))
        GTEST_SKIP() << "the kernel's page flags cannot be read here";
    // Lengths that start records at ever other places within their pages.
    const std::vector<std::vector<unsigned char>> records{recordOfLength(1024), recordOfLength(4104),
                                                          recordOfLength(2056), recordOfLength(6000)};
    int wraps = 0;
    for (std::size_t i = 0; wraps < 2; ++i) {
        bool wrapped = false;
        writeRecord(records[i % records.size()], &wrapped);
        wraps += wrapped;
        const auto dirty = dirtyLogPages(MinLogFileSize);
        ASSERT_TRUE(dirty);
        ASSERT_EQ(*dirty, std::vector<std::size_t>{})
            << "after record " << i + 1 << (wrapped ? ", which wrapped" : "") << ", next at " << log_header()->next;
    }
    EXPECT_EQ(walkedIds().back(), get_last_event_id());
}

// A commit of several records lays them out, pushes the oldest out and wraps exactly where one
// write per record would: both files come out the same, lap after lap, whatever the sizes of
// the commits.
TEST(RingLog, CommitsOfSeveralRecordsLayThemOutAsSingleWritesDo)
{
    struct Case {
        const char *what;
        std::vector<std::uint32_t> lengths;
        std::vector<std::size_t> commits; // records per commit, repeated
    };
    // Lengths from 1 KiB to half the data area, so that commits wrap inside, push out many small
    // records at once and stop at half the area.
    std::vector<std::uint32_t> mixed;
    std::uint32_t seed = 7;
    for (int i = 0; i < 200; ++i) {
        seed = seed * 1103515245u + 12345u;
        const std::uint32_t spread = (seed >> 16) % 8 == 0 ? 60000 : 3000;
        mixed.push_back(1024 + (seed >> 8) % spread / 8 * 8);
    }
    const Case cases[] = {
        {"mixed lengths", mixed, {1, 2, 3, 4, 5, 6, 7}},
        // The last record wraps and pushes out the whole lap up to the first record of its own
        // commit, where an end marker of the lap before still lies until that record is copied.
        {"a wrap reaching its own commit", {100000, 40000, 60000, 20000, 45000}, {1, 1, 1, 2}},
    };
    for (const Case &c : cases) {
        const auto recordsFrom = [&](std::size_t first, std::size_t count) {
            std::vector<std::vector<unsigned char>> records;
            for (std::size_t i = first; i < first + count && i < c.lengths.size(); ++i)
                records.push_back(recordOfLength(c.lengths[i], 121, i + 1));
            return records;
        };
        ScratchLog single;
        ASSERT_EQ(single.open(), 0);
        for (std::size_t i = 0; i < c.lengths.size(); ++i)
            writeRecord(recordsFrom(i, 1)[0]);
        close_log();

        ScratchLog batched;
        ASSERT_EQ(batched.open(), 0);
        std::size_t done = 0;
        for (std::size_t round = 0; done < c.lengths.size(); ++round) {
            auto records = recordsFrom(done, c.commits[round % c.commits.size()]);
            std::vector<EventRecord *> pointers;
            for (auto &record : records)
                pointers.push_back(reinterpret_cast<EventRecord *>(record.data()));
            std::size_t written = 0;
            bool wrapped = false;
            ASSERT_EQ(write_events_ex(pointers.data(), pointers.size(), &written, &wrapped), 0) << c.what;
            ASSERT_GE(written, 1u) << c.what;
            for (std::size_t k = 0; k < written; ++k)
                ASSERT_EQ(pointers[k]->id, done + k + 1) << c.what;
            done += written;
        }
        EXPECT_EQ(walkedIds().back(), c.lengths.size()) << c.what;
        close_log();
        EXPECT_TRUE(fileBytes(single.path) == fileBytes(batched.path)) << c.what;
    }
}

namespace {

// `count` records of `length` bytes with no payload, for commits of many records.
std::vector<std::vector<unsigned char>> bareRecords(std::size_t count, std::uint32_t length)
{
    std::vector<std::vector<unsigned char>> records(count, std::vector<unsigned char>(length, 0));
    for (auto &record : records) {
        EventRecord header{};
        header.length = length;
        header.type = 121;
        std::memcpy(record.data(), &header, sizeof header);
    }
    return records;
}

// Commits the records (a prefix of them where the log ends a commit); how many it took and the
// processor time the calling thread spent, in nanoseconds.
std::pair<std::size_t, std::int64_t> commit(std::vector<std::vector<unsigned char>> &records, bool *wrapped)
{
    std::vector<EventRecord *> pointers;
    for (auto &record : records)
        pointers.push_back(reinterpret_cast<EventRecord *>(record.data()));
    timespec start{}, end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    std::size_t written = 0;
    EXPECT_EQ(write_events_ex(pointers.data(), pointers.size(), &written, wrapped), 0);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    return {written, (end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec)};
}

} // namespace

// A commit may hold up to half the data area, tens of thousands of records, each pushing out old
// ones in a full ring: its planning must cost in proportion to their number. Ten times as many
// records must not cost a hundred times as much (measured as processor time, the least of three
// rounds each, so that a loaded machine's waits count for neither).
TEST(RingLog, ACommitOfManyRecordsCostsInProportionToTheirNumber)
{
    constexpr std::size_t Few = 2000, Many = 20000;
    std::int64_t few = INT64_MAX, many = INT64_MAX;
    for (int round = 0; round < 3; ++round) {
        ScratchLog log(4 * 1024 * 1024);
        ASSERT_EQ(log.open(), 0);
        // A full ring, its newest record at the front: the timed commits push out old records and
        // do not wrap.
        for (bool wrapped = false; !wrapped;) {
            auto fill = bareRecords(Many / 2, 64);
            commit(fill, &wrapped);
        }
        bool wrapped = false;
        auto small = bareRecords(Few, 64);
        const auto [fewWritten, fewTime] = commit(small, &wrapped);
        auto large = bareRecords(Many, 64);
        const auto [manyWritten, manyTime] = commit(large, &wrapped);
        ASSERT_EQ(fewWritten, Few);
        ASSERT_EQ(manyWritten, Many);
        ASSERT_FALSE(wrapped);
        few = std::min(few, fewTime);
        many = std::min(many, manyTime);
        EXPECT_EQ(walkedIds().back(), get_last_event_id());
    }
    EXPECT_LT(many, 40 * few) << "a commit of " << Few << " records took " << few << " ns, of " << Many << " " << many
                              << " ns";
}

// One flush moves `next` and `last_id` over a whole commit; a crash that tears it can leave `next`
// covering records beyond `last_id`. They were flushed before the header and are all kept.
TEST(RingLog, ATornHeaderAfterACommitOfSeveralRecordsKeepsThemAll)
{
    ScratchLog log;
    ASSERT_EQ(log.open(), 0);
    writeRecord(recordOfLength(768));
    std::vector<std::vector<unsigned char>> records;
    for (std::uint64_t id = 2; id <= 4; ++id)
        records.push_back(recordOfLength(768, 121, id));
    std::vector<EventRecord *> pointers;
    for (auto &record : records)
        pointers.push_back(reinterpret_cast<EventRecord *>(record.data()));
    std::size_t written = 0;
    bool wrapped = false;
    ASSERT_EQ(write_events_ex(pointers.data(), pointers.size(), &written, &wrapped), 0);
    ASSERT_EQ(written, 3u);
    writableHeader()->last_id = 1;
    close_log();

    ASSERT_EQ(log.open(), 0);
    EXPECT_EQ(get_last_event_id(), 4u);
    EXPECT_EQ(writeRecord(recordOfLength(768)), 5u);
    EXPECT_EQ(walkedIds(), range(1, 5));
}
