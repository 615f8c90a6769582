/*
 * Decides, under one mutex, whether a caller's line may be written. admit gets the caller's budget
 * from budgetOf, restarts it when its window is over, then either counts a drop or returns the
 * drops to tell of. Drops survive a restart, since only an admitted line clears them.
 */
#include "common/LogRateLimit.h"

#include <algorithm>
#include <utility>

namespace Common {

LogRateLimit::LogRateLimit(std::size_t linesPerWindow, Clock::duration window, std::size_t maxCallers)
    : m_linesPerWindow(linesPerWindow)
    , m_window(window)
    , m_maxCallers(maxCallers)
{
}

LogRateLimit::Budget &LogRateLimit::budgetOf(std::string_view caller, Clock::time_point now)
{
    if (const auto found = m_budgets.find(caller); found != m_budgets.end())
        return found->second;
    if (m_budgets.size() >= m_maxCallers) {
        const auto oldest = std::min_element(m_budgets.begin(), m_budgets.end(), [](const auto &a, const auto &b) {
            return a.second.windowStart < b.second.windowStart;
        });
        // A caller that spoke within the window keeps its place, or new names would buy new lines.
        if (oldest == m_budgets.end() || now - oldest->second.windowStart < m_window)
            return m_shared;
        // The count must be taken over before the erase destroys it.
        m_forgotten += oldest->second.dropped;
        m_budgets.erase(oldest);
    }
    return m_budgets.emplace(std::string(caller), Budget{now}).first->second;
}

std::optional<std::size_t> LogRateLimit::admitUser(std::optional<uid_t> user, Clock::time_point now)
{
    // Callers without a known user share one key, and so one budget.
    return admit(user ? "uid " + std::to_string(*user) : std::string("unknown user"), now);
}

std::optional<std::size_t> LogRateLimit::admit(std::string_view caller, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    Budget &budget = budgetOf(caller, now);
    // Windows do not slide: with 60 s opened at 0 s, a line at 59 s still counts against the old
    // window and one at 60 s opens the next.
    if (now - budget.windowStart >= m_window) {
        budget.windowStart = now;
        budget.written = 0;
    }
    if (budget.written >= m_linesPerWindow) {
        // The shared budget's lines are nobody's in particular: the next line of anyone tells them.
        ++(&budget == &m_shared ? m_forgotten : budget.dropped);
        return std::nullopt;
    }
    ++budget.written;
    // The exchange zeroes the common count, so whichever caller is admitted first tells it, and
    // only once.
    const std::size_t dropped = budget.dropped + std::exchange(m_forgotten, 0);
    budget.dropped = 0;
    return dropped;
}

std::string LogRateLimit::droppedNote(std::size_t dropped)
{
    if (dropped == 0)
        return {};
    return " (" + std::to_string(dropped) + (dropped == 1 ? " earlier line" : " earlier lines") + " dropped)";
}

} // namespace Common
