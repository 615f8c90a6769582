// A log file of arbitrary bytes: the input is the file's start, the rest of the 128 KiB is zero.
// Opening must refuse or accept it, and every walk, query and write must stay inside the file.
#include "EventFilter.h"
#include "EventPipeline.h"
#include "EventTable.h"
#include "JournalService.h"
#include "log/RingLog.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::string dir = [] {
        g_log_set_default_handler([](const gchar *, GLogLevelFlags, const gchar *, gpointer) {}, nullptr);
        // Every run syncs the file; in memory the fuzzer spends its time on the code instead. A
        // folder given in TMPDIR (the replay's own) wins.
        const bool inMemory = !g_getenv("TMPDIR") && g_file_test("/dev/shm", G_FILE_TEST_IS_DIR);
        const char *base = inMemory ? "/dev/shm" : g_get_tmp_dir();
        static std::string pattern = std::string(base) + "/journal-log-fuzz-XXXXXX";
        g_mkdtemp(pattern.data());
        std::atexit([] { std::filesystem::remove_all(pattern); });
        return pattern;
    }();
    settings().logFileSize = MinLogFileSize;
    const std::string path = dir + "/log";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        abort();
    const std::size_t used = size < static_cast<std::size_t>(MinLogFileSize) ? size : MinLogFileSize;
    if (ftruncate(fd, MinLogFileSize) != 0 || pwrite(fd, data, used, 0) != static_cast<ssize_t>(used))
        abort();
    close(fd);
    // The header-info file as the daemon writes it, so that the input's header decides.
    const std::string info = dir + "/info";
    g_mkdir_with_parents(info.c_str(), 0700);
    g_file_set_contents((info + "/loginfo.bin").c_str(), "\x02\x00\x00\x00velk", 8, nullptr);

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
    GVariant *page = g_variant_ref_sink(get_events_after(0, 0, nullptr));
    g_variant_unref(page);
    proc_info process;
    auto record = build_event(1, 121, INFO_LEVEL, process, std::string(1500, 'f'));
    bool wrapped = false;
    write_event_ex(reinterpret_cast<EventRecord *>(record.data()), &wrapped);
    walk();
    close_log();
    return 0;
}
