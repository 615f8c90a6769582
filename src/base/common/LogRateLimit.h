#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace Common {

/// Bounds the log lines that outside callers can make a service write by calling it: each caller
/// gets a few lines per time window, and the first line it gets again says how many lines were
/// dropped meanwhile. Callers are keyed by their user id, which no caller can renew by
/// reconnecting. The table holds a bounded number of callers: when it is full, the caller quiet for
/// the longest whole window makes room, and the lines it still owes a note for are told by the next
/// line written; while every caller in it spoke within the window, newcomers share one budget.
/// Safe to use from several threads.
class LogRateLimit {
public:
    using Clock = std::chrono::steady_clock;

    explicit LogRateLimit(std::size_t linesPerWindow = 5, Clock::duration window = std::chrono::minutes(1),
                          std::size_t maxCallers = 256);

    /// Whether a line of the user (none when the user is not known) may be written now: none when
    /// it is to be dropped, otherwise how many dropped lines it is to tell of, its caller's since
    /// its last written line and those of forgotten callers.
    std::optional<std::size_t> admitUser(std::optional<uid_t> user, Clock::time_point now = Clock::now());
    /// The same for a caller given by a key of the caller's own choosing, such as its user id.
    std::optional<std::size_t> admit(std::string_view caller, Clock::time_point now = Clock::now());

    /// What a written line ends with after `dropped` lines were dropped: nothing when none were.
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
    /// Dropped lines of callers that left the table or had none, not yet told of.
    std::size_t m_forgotten = 0;
};

} // namespace Common
