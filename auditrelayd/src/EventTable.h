#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace Auditrelayd {

/// Importance of an event, one byte in the record and in the event dictionary.
enum EventLevel : std::uint8_t {
    INFO_LEVEL = 1,
    WARN_LEVEL = 2,
    DEBUG_LEVEL = 4,
    ALERT_LEVEL = 8,
};

/// Where an event comes from, as bits of a type's allowed sources.
enum EventSource : std::uint32_t {
    SOURCE_DAEMON = 1,
    SOURCE_PROCESS = 2,
    SOURCE_KERNEL = 4,
    SOURCE_ALL = 0xFFFFFFFFu,
};

/// Event types the daemon itself refers to.
enum EventTypeId : std::uint32_t {
    EVENT_END_OF_LOG_FILE = 22,
    EVENT_AUDITRELAYD_STARTED = 30,
    EVENT_AUDIT_EACCES = 40,
    EVENT_USER_CHANGE = 45,
};

constexpr std::uint32_t EventTypeCount = 125;
constexpr std::uint32_t AnyUser = 0xFFFFFFFFu;
constexpr const char *RoleSystem = "role-system";

/// One type of the compiled-in event table, filled by the configuration.
struct EventTypeEntry {
    std::uint32_t id = 0;
    bool supported = false;
    bool enabled = false;
    std::uint32_t sources = SOURCE_ALL;
    const char *name = nullptr;
    const char *role = nullptr;
    std::vector<std::uint32_t> users;
    std::vector<std::uint32_t> groups;
};

enum class Mode { Enforcing, Permissive };

/// The process-wide settings of the configuration file.
struct Settings {
    Mode mode = Mode::Enforcing;
    long logFileSize = 52428800;
};

constexpr long MinLogFileSize = 131072;
constexpr long MaxLogFileSize = 1073741824;

std::array<EventTypeEntry, EventTypeCount> &event_types();
Settings &settings();

/// Puts the table and the settings back into their compiled-in state.
void reset_event_table();

/// Reads the key file into the settings and the table; 0, or -1 when it cannot be loaded.
int load_config(const char *path);
void set_log_file_size(long size);
/// The id of the supported type of that exact name, or -1.
int find_event_type(const char *name);
/// The supported types' names, on standard output unless another stream is given.
void show_events(std::FILE *out = stdout);
void free_event_lists();

bool valid_level(unsigned level);
/// "INFO_LEVEL" and the like; nullptr for a value that is no level.
const char *level_name(unsigned level);
/// The level of that exact name, or 0.
std::uint8_t level_from_name(const char *name);
/// The source name whose value equals `source` exactly, or "<UNKNOWN>".
const char *source_name(std::uint32_t source);
const char *mode_name(Mode mode);

} // namespace Auditrelayd
