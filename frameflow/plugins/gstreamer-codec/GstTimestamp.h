#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <optional>

namespace Talvor {
namespace FrameFlow {

/// A decoded buffer's time in microseconds: its "timestamp/x-unix" reference timestamp when it
/// carries one, else its presentation time; nothing when it has neither.
std::optional<std::uint64_t> gstTimestampMicroseconds(GstBuffer *buffer);

} // namespace FrameFlow
} // namespace Talvor
