#pragma once

#include "frameflow/Types.h"

#include <cstdint>
#include <memory>

namespace Talvor {
namespace FrameFlow {

/// A picture that stays in its producer's memory until it is mapped; each mapping keeps the
/// memory readable for as long as the returned frame lives, and is empty when the buffer cannot
/// be read that way.
class GraphicBuffer {
public:
    virtual ~GraphicBuffer() = default;

    virtual std::shared_ptr<const YCbCrFrame> mapYCbCr() = 0;
    virtual std::shared_ptr<const RawImageFrame> map() = 0;
    virtual std::shared_ptr<const Frame> mapFrame() = 0;
    /// Degrees the picture is turned by.
    virtual int rotation() const = 0;

    std::uint16_t width = 0;
    std::uint16_t height = 0;
    /// Microseconds, -1 when the producer gives no time.
    std::int64_t timestamp = -1;
    PixelFormat pixelFormat = PixelFormat::Invalid;
    /// The producer's native buffer description, null when there is none.
    void *nativeHandle = nullptr;
    /// The kind of `nativeHandle`, 0 for none.
    std::uint32_t handleType = 0;
};

// The fields follow the vtable pointer: 2 + 2 bytes of size, the time at 16, the rest after it.
static_assert(sizeof(GraphicBuffer) == 48);

} // namespace FrameFlow
} // namespace Talvor
