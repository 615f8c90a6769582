#pragma once

#include <regex>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

namespace Configuration {

/// One rule table: exact names plus whole-string ECMAScript patterns, tried in the order added.
class MatchList {
public:
    /// An ECMAScript pattern, compiled when it is added. The rule tables name their patterns this way so
    /// that only MatchList.cpp compiles the regex engine, not every file that fills a table.
    struct Pattern {
        std::string ecmascript;
    };

    /// A string is an exact entry, a regex or a Pattern a pattern.
    using Entry = std::variant<std::regex, std::string, Pattern>;

    /// Longer names never match: the regex engine recurses per character, and a name of a
    /// package's choosing must not exhaust the stack.
    static constexpr size_t kMaxNameLength = 4096;

    void add(const Entry &entry);
    void addAll(const std::vector<Entry> &entries);

    bool matches(const std::string &name) const;

private:
    std::unordered_set<std::string> m_names;
    std::vector<std::regex> m_patterns;
};

} // namespace Configuration
