/*
 * Splits a decoded frame's setup in two: the constructor copies size and timestamp from the
 * buffer's metadata, and map() later fills in the plane pointers and strides. Those pointers lead
 * into m_mapping, so they hold only while this object does.
 */
#include "GstYCbCrFrame.h"

#include "GstTimestamp.h"

namespace Talvor {
namespace FrameFlow {

GstYCbCrFrame::GstYCbCrFrame(GstBuffer *buffer, GstVideoInfo *layout)
    : m_mapping(buffer, layout)
{
    if (!m_mapping.buffer())
        return;
    width = static_cast<std::uint16_t>(GST_VIDEO_INFO_WIDTH(&m_mapping.layout()));
    height = static_cast<std::uint16_t>(GST_VIDEO_INFO_HEIGHT(&m_mapping.layout()));
    // A buffer without a usable timestamp gets 0.
    timestamp = gstTimestampMicroseconds(m_mapping.buffer()).value_or(0);
}

bool GstYCbCrFrame::map()
{
    if (!m_mapping.map())
        return false;
    const GstVideoFrame *frame = &m_mapping.frame();
    y = GST_VIDEO_FRAME_PLANE_DATA(frame, 0);
    cb = GST_VIDEO_FRAME_PLANE_DATA(frame, 1);
    yStride = static_cast<std::uint16_t>(GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0));
    cStride = static_cast<std::uint16_t>(GST_VIDEO_FRAME_PLANE_STRIDE(frame, 1));
    chromaStep = static_cast<std::uint16_t>(GST_VIDEO_FRAME_COMP_PSTRIDE(frame, 1));
    switch (GST_VIDEO_FRAME_FORMAT(frame)) {
    case GST_VIDEO_FORMAT_I420:
        cr = GST_VIDEO_FRAME_PLANE_DATA(frame, 2);
        return true;
    case GST_VIDEO_FORMAT_NV12:
        // NV12 interleaves chroma as Cb, Cr, Cb, Cr, so Cr starts one byte after Cb and shares its
        // stride and step.
        cr = static_cast<const std::uint8_t *>(cb) + 1;
        return true;
    default:
        return false;
    }
}

} // namespace FrameFlow
} // namespace Talvor
