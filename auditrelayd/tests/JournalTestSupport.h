#pragma once

#include "EventPipeline.h"
#include "EventTable.h"
#include "log/RingLog.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <vector>

namespace AuditrelaydTest {

/// A log file of the given size in a temporary folder, with its header-info folder beside it.
struct ScratchLog {
    TestSupport::TempDir dir{"auditrelayd-log"};
    std::filesystem::path path = dir / "auditrelayd-v2.log";
    std::filesystem::path infoDir = dir / "info";

    explicit ScratchLog(long size = Auditrelayd::MinLogFileSize)
    {
        Auditrelayd::reset_event_table();
        Auditrelayd::settings().logFileSize = size;
    }
    ~ScratchLog() { Auditrelayd::close_log(); }

    int open(int flags = 0) { return Auditrelayd::open_log(path.c_str(), flags, infoDir.c_str()); }
};

/// A record of exactly `length` bytes (a multiple of 8, at least the size of an empty event): an
/// event whose message fills it, or padding where messages cannot grow that far. Its id is the
/// log's next one unless given.
inline std::vector<unsigned char> recordOfLength(std::uint32_t length, std::uint32_t type = 121,
                                                 std::optional<std::uint64_t> id = std::nullopt)
{
    Auditrelayd::proc_info info;
    std::string message;
    const auto build = [&] {
        return id ? Auditrelayd::build_record(*id, 1, type, Auditrelayd::INFO_LEVEL, info, message)
                  : Auditrelayd::build_event(1, type, Auditrelayd::INFO_LEVEL, info, message);
    };
    auto bytes = build();
    if (length > bytes.size() + Auditrelayd::MaxMessageBytes) {
        bytes.resize(length, 0);
        reinterpret_cast<Auditrelayd::EventRecord *>(bytes.data())->length = length;
        return bytes;
    }
    if (bytes.size() > length)
        throw std::invalid_argument("an empty event is longer than " + std::to_string(length) + " bytes");
    while (bytes.size() != length) {
        if (bytes.size() < length)
            message.append(length - bytes.size(), 'x');
        else
            message.pop_back();
        bytes = build();
    }
    return bytes;
}

inline std::uint64_t writeRecord(std::vector<unsigned char> bytes, bool *wrapped = nullptr)
{
    bool ignored = false;
    auto *record = reinterpret_cast<Auditrelayd::EventRecord *>(bytes.data());
    EXPECT_EQ(Auditrelayd::write_event_ex(record, wrapped ? wrapped : &ignored), 0);
    return record->id;
}

/// The ids a walk from the oldest record meets.
inline std::vector<std::uint64_t> walkedIds()
{
    std::vector<std::uint64_t> ids;
    for (auto *record = Auditrelayd::get_first_event(); record; record = Auditrelayd::get_next_event(record))
        ids.push_back(record->id);
    return ids;
}

inline std::vector<std::uint64_t> range(std::uint64_t first, std::uint64_t last)
{
    std::vector<std::uint64_t> ids;
    for (std::uint64_t id = first; id <= last; ++id)
        ids.push_back(id);
    return ids;
}

} // namespace AuditrelaydTest
