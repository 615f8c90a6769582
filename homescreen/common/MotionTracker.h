#pragma once

#include <QPointF>
#include <QVector>

#include <functional>

/// The recent positions of a pointer with the time each was seen, for the speed at release.
class MotionTracker {
public:
    /// A monotonic reading in milliseconds.
    using Clock = std::function<qint64()>;

    struct Sample {
        QPointF position;
        qint64 time;
    };

    static constexpr int MaxSamples = 100;

    /// The clock defaults to the system's monotonic one.
    explicit MotionTracker(Clock clock = {});

    /// Forgets the samples and starts timing from now.
    void restart();
    /// Milliseconds since restart().
    qint64 elapsed() const;
    /// Adds the position unless a sample of this millisecond or later is held already.
    void addSample(const QPointF &position);
    /// Oldest first.
    const QVector<Sample> &samples() const { return m_samples; }

private:
    Clock m_clock;
    qint64 m_start = 0;
    QVector<Sample> m_samples;
};
