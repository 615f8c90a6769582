#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace Zyllog {

/// One security event as log_event recorded it.
struct EventRecord {
    int kind = 0;
    std::int32_t event = 0;
    std::string text;

    bool operator==(const EventRecord &) const = default;
};

std::ostream &operator<<(std::ostream &out, const EventRecord &record);

/// The records of an event file in the order they were written; a missing file holds none.
/// Throws std::runtime_error for a line that log_event cannot have written.
std::vector<EventRecord> readEventFile(const std::filesystem::path &file);

} // namespace Zyllog
