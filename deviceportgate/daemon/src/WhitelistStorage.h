#pragma once

#include "Rule.h"

#include <filesystem>
#include <istream>
#include <optional>
#include <string>

namespace DevicePortgate {

/// Reads and writes the allow-list state files, one rule list each.
class WhitelistStorage {
public:
    /// The largest state file, on load as on save: room for tens of thousands of rules, while a
    /// file of nothing but empty values still parses into a few tens of megabytes.
    static constexpr std::size_t MaxFileSize = 4 * 1024 * 1024;

    explicit WhitelistStorage(std::filesystem::path directory = "/var/lib/deviceportgate/");

    /// Replaces the file with a synced copy of the list; a failure only warns.
    void save(const std::string &fileName, const RuleList &rules) const;
    /// The saved list; an empty list when there is no file; none (with a warning) when a file
    /// is there but cannot be read, is no regular file (a FIFO, a device) or is larger than
    /// MaxFileSize.
    std::optional<RuleList> load(const std::string &fileName) const;
    /// Removes the temporary copies of the file that a save killed half-way left behind.
    void removeLeftovers(const std::string &fileName) const;

    std::filesystem::path path(const std::string &fileName) const { return m_directory / fileName; }

    static std::string formatRules(const RuleList &rules);
    /// Whether the list's file stays within MaxFileSize, so that the next start reads it back.
    static bool fits(const RuleList &rules);
    static RuleList parseRules(std::istream &in);
    static Rule parseRule(std::istream &in);
    static std::string unquote(const std::string &text);
    static std::vector<std::string> splitValues(const std::string &line, char separator, std::size_t start);

private:
    std::filesystem::path m_directory;
};

} // namespace DevicePortgate
