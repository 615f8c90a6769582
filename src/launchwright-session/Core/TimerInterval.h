#pragma once

#include <QtGlobal>
#include <limits>

namespace Core {

/// Milliseconds for a QTimer from seconds that callers choose: computed in 64 bits and capped at the
/// longest interval a QTimer takes, so a large value never wraps into a short or negative one.
inline int timerIntervalMs(qint64 seconds)
{
    constexpr qint64 maximum = std::numeric_limits<int>::max();
    if (seconds <= 0)
        return 0;
    return seconds > maximum / 1000 ? int(maximum) : int(seconds * 1000);
}

} // namespace Core
