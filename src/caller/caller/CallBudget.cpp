/*
 * Admits or refuses calls by checking per-sender and overall tallies against the limits under one
 * mutex. Each successful take needs one giveBack with the same sender and byte count, or the
 * tallies drift.
 */
#include "caller/CallBudget.h"

namespace Caller {

CallBudget::CallBudget()
    : CallBudget(Limits())
{
}

CallBudget::CallBudget(const Limits &limits)
    : m_limits(limits)
{
}

bool CallBudget::take(const std::string &sender, std::int64_t bytes)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_held.find(sender);
    // Works on a copy, so a refused sender leaves no entry in the map.
    const Held held = found == m_held.end() ? Held() : found->second;
    if (held.calls >= m_limits.senderCalls || held.bytes + bytes > m_limits.senderBytes)
        return false;
    if (m_total + bytes > m_limits.totalBytes && (held.calls > 0 || bytes > m_limits.newcomerBytes))
        return false;
    Held &entry = found == m_held.end() ? m_held[sender] : found->second;
    ++entry.calls;
    entry.bytes += bytes;
    m_total += bytes;
    return true;
}

void CallBudget::giveBack(const std::string &sender, std::int64_t bytes)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_held.find(sender);
    if (found == m_held.end())
        return;
    m_total -= bytes;
    found->second.bytes -= bytes;
    // Erasing at zero calls keeps the map to senders that hold something.
    if (--found->second.calls == 0)
        m_held.erase(found);
}

} // namespace Caller
