/*
 * Keeps a bounded, strictly time-ordered list of positions, timed from the last restart.
 */
#include "MotionTracker.h"

#include <QElapsedTimer>

namespace {

qint64 monotonicMilliseconds()
{
    // Started on first use and shared by all trackers; only differences between readings matter.
    static QElapsedTimer timer = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return timer.elapsed();
}

} // namespace

MotionTracker::MotionTracker(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(monotonicMilliseconds))
{
}

void MotionTracker::restart()
{
    m_samples.clear();
    m_start = m_clock();
}

qint64 MotionTracker::elapsed() const
{
    return m_clock() - m_start;
}

void MotionTracker::addSample(const QPointF &position)
{
    const qint64 now = elapsed();
    // Of several positions in one millisecond the first stays.
    if (!m_samples.isEmpty() && m_samples.last().time >= now)
        return;
    m_samples.append({position, now});
    // Drops the oldest, so sample 101 pushes out the first.
    if (m_samples.size() > MaxSamples)
        m_samples.remove(0, m_samples.size() - MaxSamples);
}
