/*
 * Matches texts against patterns through one process-wide table of compiled expressions, filled on
 * first use and guarded by a mutex.
 */
#include "support/Regex.h"

#include <map>
#include <mutex>
#include <regex>

namespace TestSupport {

namespace {

// Tests match one pattern against many lines: each pattern is compiled once per process.
const std::regex &compiled(const std::string &pattern)
{
    static std::mutex mutex;
    static std::map<std::string, std::regex> patterns;
    const std::lock_guard lock(mutex);
    auto found = patterns.find(pattern);
    if (found == patterns.end())
        found = patterns.emplace(pattern, std::regex(pattern)).first;
    // The reference is used after the lock is released: map entries stay in place when others are
    // added, and none is erased.
    return found->second;
}

} // namespace

bool regexMatch(const std::string &text, const std::string &pattern)
{
    return std::regex_match(text, compiled(pattern));
}

std::optional<RegexFound> regexSearch(const std::string &text, const std::string &pattern)
{
    std::smatch match;
    if (!std::regex_search(text, match, compiled(pattern)))
        return std::nullopt;
    // Searching "ab12" for "b(\d)" gives position 1 and groups "b1" and "1"; a group that took no
    // part becomes an empty string.
    RegexFound found{static_cast<std::size_t>(match.position(0)), {}};
    for (const auto &group : match)
        found.groups.push_back(group.str());
    return found;
}

} // namespace TestSupport
