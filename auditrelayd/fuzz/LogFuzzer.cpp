// A log file of arbitrary bytes: the input is the file's start, the rest of the 128 KiB is zero.
// Opening must refuse or accept it, and every walk, query and write must stay inside the file.
#include "EventFilter.h"
#include "EventPages.h"
#include "EventPipeline.h"
#include "EventTable.h"
#include "log/RingLog.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

using namespace Auditrelayd;

namespace {

void walk()
{
    for (const EventRecord *record = get_first_event(); record; record = get_next_event(record)) {
        GVariant *dict = record_dictionary(record);
        if (dict)
            g_variant_unref(dict);
    }
}

// The log lives in a memory file and its header-info folder in memory where the machine has one:
// the log's flushes and the header-info file's syncs then cost nothing, and the fuzzer spends its
// time on the code. Both go with the process.
struct MemoryLog {
    int fd = -1;
    std::string path;
    std::string infoDir;

    MemoryLog()
    {
        g_log_set_default_handler([](const gchar *, GLogLevelFlags, const gchar *, gpointer) {}, nullptr);
        fd = memfd_create("journal-log-fuzz", MFD_CLOEXEC);
        if (fd < 0)
            abort();
        path = "/proc/self/fd/" + std::to_string(fd);
        const bool shm = g_file_test("/dev/shm", G_FILE_TEST_IS_DIR) && access("/dev/shm", W_OK) == 0;
        std::string pattern = std::string(shm ? "/dev/shm" : g_get_tmp_dir()) + "/journal-log-fuzz-XXXXXX";
        if (!g_mkdtemp(pattern.data()))
            abort();
        infoDir = pattern;
        // The header-info file as the daemon writes it, so that the input's header decides.
        g_file_set_contents((infoDir + "/loginfo.bin").c_str(), "\x02\x00\x00\x00velk", 8, nullptr);
    }
    ~MemoryLog() { std::filesystem::remove_all(infoDir); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static MemoryLog memory;
    settings().logFileSize = MinLogFileSize;
    const std::size_t used = size < static_cast<std::size_t>(MinLogFileSize) ? size : MinLogFileSize;
    if (ftruncate(memory.fd, 0) != 0 || ftruncate(memory.fd, MinLogFileSize) != 0 ||
        pwrite(memory.fd, data, used, 0) != static_cast<ssize_t>(used))
        abort();
    const std::string &path = memory.path;
    const std::string &info = memory.infoDir;

    int savedErr = dup(STDERR_FILENO);
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDERR_FILENO);
    const int opened = open_log(path.c_str(), 0, info.c_str());
    dup2(savedErr, STDERR_FILENO);
    close(savedErr);
    close(devNull);
    if (opened != 0)
        return 0;
    walk();
    find_event(get_last_event_id());
    // Every page of a walk, a few records each, gone on from where the one before stopped: each
    // takes at least one record further.
    const PageLimits small{MaxReplyBytes, 3};
    EventPage page = read_page(0, 0, nullptr, small);
    for (std::size_t pages = 0; page.stopped; ++pages) {
        if (pages > MinLogFileSize / RecordHeaderSize)
            abort();
        g_variant_unref(g_variant_ref_sink(page.reply));
        page = read_page(page.lastId, 0, nullptr, small, &*page.stopped);
    }
    g_variant_unref(g_variant_ref_sink(page.reply));
    proc_info process;
    auto record = build_event(1, 121, INFO_LEVEL, process, std::string(1500, 'f'));
    bool wrapped = false;
    write_event_ex(reinterpret_cast<EventRecord *>(record.data()), &wrapped);
    walk();
    close_log();
    return 0;
}
