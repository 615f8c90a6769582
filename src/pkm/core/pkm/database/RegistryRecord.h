#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Core::PKM {

/// What a registry record reports; written as "I", "U" and "R".
enum class RegistryEvent : std::int32_t {
    Install = 0,
    Upgrade = 1,
    Remove = 2,
};

/// One line of the operation registry: an install, upgrade or removal of a package at a time, with
/// the developer's key id and the key ids the developer used before.
class RegistryRecord {
public:
    using TimePoint = std::chrono::sys_seconds;

    RegistryRecord(RegistryEvent event, std::int64_t timestamp, std::string packageId, std::string keyId,
                   std::vector<std::string> prevKeyIds);

    /// The current system time in whole seconds (the fraction cut off).
    static TimePoint now();
    static std::int64_t secondsSinceEpoch(TimePoint time);

    /// The record's line without its line feed; values go in unquoted.
    std::string toLine() const;
    /// A line back into a record; nothing (with a warning) for a line that holds no valid record.
    static std::optional<RegistryRecord> fromLine(const std::string &line);

    RegistryEvent event() const { return m_event; }
    std::int64_t timestamp() const { return m_timestamp; }
    const std::string &packageId() const { return m_packageId; }
    const std::string &keyId() const { return m_keyId; }
    const std::vector<std::string> &prevKeyIds() const { return m_prevKeyIds; }

    bool operator==(const RegistryRecord &) const = default;

private:
    RegistryEvent m_event;
    std::int64_t m_timestamp;
    std::string m_packageId;
    std::string m_keyId;
    std::vector<std::string> m_prevKeyIds;
};

} // namespace Core::PKM
