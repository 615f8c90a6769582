#include "common/LogRateLimit.h"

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
        // Callers quiet for a whole window and owing no note are forgotten to make room.
        std::erase_if(m_budgets, [&](const auto &entry) {
            return entry.second.dropped == 0 && now - entry.second.windowStart >= m_window;
        });
        if (m_budgets.size() >= m_maxCallers)
            return m_shared;
    }
    return m_budgets.emplace(std::string(caller), Budget{now}).first->second;
}

std::optional<std::size_t> LogRateLimit::admit(std::string_view caller, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    Budget &budget = budgetOf(caller, now);
    if (now - budget.windowStart >= m_window) {
        budget.windowStart = now;
        budget.written = 0;
    }
    if (budget.written >= m_linesPerWindow) {
        ++budget.dropped;
        return std::nullopt;
    }
    ++budget.written;
    const std::size_t dropped = budget.dropped;
    budget.dropped = 0;
    return dropped;
}

std::string LogRateLimit::droppedNote(std::size_t dropped)
{
    if (dropped == 0)
        return {};
    return " (" + std::to_string(dropped) + (dropped == 1 ? " earlier line" : " earlier lines") +
           " of this caller dropped)";
}

} // namespace Common
