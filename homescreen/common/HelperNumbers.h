#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <wayland-util.h>

namespace HomescreenHelpers {

/// A protocol's 24.8 fixed-point value as a float, computed in double precision.
inline float fixedToFloat(wl_fixed_t value)
{
    return static_cast<float>(static_cast<double>(value) / 256.0);
}

/// A float as the protocol's fixed-point value: scaled in double precision and truncated toward zero
/// (so -0.001 is 0), not rounded as wl_fixed_from_double does. Values beyond the fixed range
/// saturate and NaN gives 0, where a plain conversion would be undefined.
inline wl_fixed_t floatToFixed(float value)
{
    const double scaled = static_cast<double>(value) * 256.0;
    if (std::isnan(scaled))
        return 0;
    return static_cast<wl_fixed_t>(std::clamp(scaled, static_cast<double>(std::numeric_limits<int32_t>::min()),
                                              static_cast<double>(std::numeric_limits<int32_t>::max())));
}

/// Stores the value when it differs from the field under Qt's fuzzy comparison for floats; true
/// when it was stored.
inline bool storeIfChanged(float &field, float value)
{
    if (qFuzzyCompare(field, value))
        return false;
    field = value;
    return true;
}

/// Stores the value when it differs from the field; true when it was stored.
template <typename T>
bool storeIfChanged(T &field, const T &value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace HomescreenHelpers
