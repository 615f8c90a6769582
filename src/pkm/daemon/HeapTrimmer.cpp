/*
 * Runs one thread that sleeps until a call arrives, waits until m_quiet has passed since the
 * latest one and then trims the heap once. m_lastCall, guarded by m_mutex, is both that time and
 * the mark that a trim is pending.
 */
#include "HeapTrimmer.h"

#include <malloc.h>

namespace Daemon {

HeapTrimmer::HeapTrimmer(std::chrono::milliseconds quiet)
    : m_quiet(quiet)
    , m_thread(&HeapTrimmer::run, this)
{
}

HeapTrimmer::~HeapTrimmer()
{
    {
        std::lock_guard lock(m_mutex);
        m_running = false;
    }
    m_condition.notify_one();
    m_thread.join();
}

void HeapTrimmer::callArrived()
{
    bool idle = false;
    {
        std::lock_guard lock(m_mutex);
        idle = !m_lastCall;
        m_lastCall = Clock::now();
    }
    // A later call only moves the moment on: the thread looks again when the earlier one is due.
    if (idle)
        m_condition.notify_one();
}

void HeapTrimmer::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_condition.wait(lock, [this] { return m_lastCall || !m_running; });
        if (!m_running)
            return;
        // With a quiet time of 1000 ms and calls at 0 and 600 ms, the first wait ends at 1000,
        // finds the new due time 1600 and waits again.
        const Clock::time_point due = *m_lastCall + m_quiet;
        if (Clock::now() < due) {
            m_condition.wait_until(lock, due, [this] { return !m_running; });
            continue;
        }
        // Cleared before the lock is released, so that a call arriving during the trim sets it
        // anew and is not lost.
        m_lastCall.reset();
        lock.unlock();
        ::malloc_trim(0);
        lock.lock();
    }
}

} // namespace Daemon
