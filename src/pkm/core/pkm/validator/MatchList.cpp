/*
 * Exact names go into a hash set and patterns into a list of compiled regexes. A lookup applies
 * the length limit, then the set, and runs the regexes in insertion order only when the set has no
 * hit.
 */
#include "validator/MatchList.h"

#include <algorithm>

namespace Configuration {

void MatchList::add(const Entry &entry)
{
    if (const auto *name = std::get_if<std::string>(&entry))
        m_names.insert(*name);
    else if (const auto *pattern = std::get_if<Pattern>(&entry))
        m_patterns.emplace_back(pattern->ecmascript);
    else
        m_patterns.push_back(std::get<std::regex>(entry));
}

void MatchList::addAll(const std::vector<Entry> &entries)
{
    for (const auto &entry : entries)
        add(entry);
}

bool MatchList::matches(const std::string &name) const
{
    if (name.size() > kMaxNameLength)
        return false;
    // The hash lookup spares listed names the much slower regex matching.
    if (m_names.contains(name))
        return true;
    return std::any_of(m_patterns.begin(), m_patterns.end(),
                       [&name](const std::regex &pattern) { return std::regex_match(name, pattern); });
}

} // namespace Configuration
