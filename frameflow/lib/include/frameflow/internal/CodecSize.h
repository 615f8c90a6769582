#pragma once

#include "frameflow/Types.h"

#include <cstdint>

namespace Talvor {
namespace FrameFlow {
namespace Internal {

/// Whether a picture of width × height fits a codec's size range: at least the smallest size on
/// each side, at most the largest size's area. The areas are multiplied in 64 bits, so hostile
/// metadata cannot overflow them.
inline bool sizeFits(const SizeRange &range, std::int32_t width, std::int32_t height)
{
    const Size &minimum = range.smallest;
    const Size &maximum = range.largest;
    if (minimum.width < 0 || minimum.height < 0 || maximum.width < 0 || maximum.height < 0)
        return false;
    return width >= minimum.width && height >= minimum.height &&
           std::int64_t{width} * height <= std::int64_t{maximum.width} * maximum.height;
}

} // namespace Internal
} // namespace FrameFlow
} // namespace Talvor
