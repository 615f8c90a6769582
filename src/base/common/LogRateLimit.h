#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace Common {

/// Bounds the log lines that outside callers can make a service write by calling it: each caller
/// (a key such as its user id or bus name) gets a few lines per time window, and the first line it
/// gets again says how many of its lines were dropped meanwhile. Callers beyond the table's size
/// share one budget, so that a caller that keeps changing its name grows neither the log nor the
/// table. Safe to use from several threads.
class LogRateLimit {
public:
    using Clock = std::chrono::steady_clock;

    explicit LogRateLimit(std::size_t linesPerWindow = 5, Clock::duration window = std::chrono::minutes(1),
                          std::size_t maxCallers = 256);

    /// Whether a line of this caller may be written now: none when it is to be dropped, otherwise
    /// how many of the caller's lines were dropped since its last written one.
    std::optional<std::size_t> admit(std::string_view caller, Clock::time_point now = Clock::now());

    /// What a written line ends with after `dropped` lines of its caller were dropped: nothing when
    /// none were.
    static std::string droppedNote(std::size_t dropped);

private:
    struct Budget {
        Clock::time_point windowStart;
        std::size_t written = 0;
        std::size_t dropped = 0;
    };

    Budget &budgetOf(std::string_view caller, Clock::time_point now);

    const std::size_t m_linesPerWindow;
    const Clock::duration m_window;
    const std::size_t m_maxCallers;
    std::mutex m_mutex;
    std::map<std::string, Budget, std::less<>> m_budgets;
    Budget m_shared;
};

} // namespace Common
