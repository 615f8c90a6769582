#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace Daemon {

/// Gives the free pages of the heap back to the system a moment after the last call arrived. The
/// arguments of a burst of large calls, parsed among the blocks of the calls read in after them,
/// leave tens of megabytes of free heap in pieces, which the allocator would keep for good. A
/// thread of its own does it, and sleeps while no call comes.
class HeapTrimmer {
public:
    explicit HeapTrimmer(std::chrono::milliseconds quiet = std::chrono::seconds(1));
    HeapTrimmer(const HeapTrimmer &) = delete;
    HeapTrimmer &operator=(const HeapTrimmer &) = delete;
    ~HeapTrimmer();

    /// From any thread; cheap.
    void callArrived();

private:
    using Clock = std::chrono::steady_clock;

    void run();

    const std::chrono::milliseconds m_quiet;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::optional<Clock::time_point> m_lastCall;
    bool m_running = true;
    std::thread m_thread;
};

} // namespace Daemon
