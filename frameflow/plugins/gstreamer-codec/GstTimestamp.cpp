/*
 * Picks a buffer's time and turns nanoseconds into microseconds, so 40000000 becomes 40000 and any
 * remainder is cut off.
 */
#include "GstTimestamp.h"

namespace Talvor {
namespace FrameFlow {

std::optional<std::uint64_t> gstTimestampMicroseconds(GstBuffer *buffer)
{
    // Made once and kept for the life of the process, so it is not unreferenced.
    static GstCaps *const unixTime = gst_caps_new_empty_simple("timestamp/x-unix");
    GstClockTime time = GST_BUFFER_PTS(buffer);
    if (const GstReferenceTimestampMeta *meta = gst_buffer_get_reference_timestamp_meta(buffer, unixTime))
        time = meta->timestamp;
    if (!GST_CLOCK_TIME_IS_VALID(time))
        return std::nullopt;
    return time / 1000;
}

} // namespace FrameFlow
} // namespace Talvor
