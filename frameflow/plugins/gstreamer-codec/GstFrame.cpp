/*
 * Maps a decoded buffer and describes its planes in the terms of Frame. map() has to succeed
 * before the planes are read, and their pointers stay valid only as long as the GstFrame that
 * holds the mapping.
 */
#include "GstFrame.h"

#include "GstTimestamp.h"

namespace Talvor {
namespace FrameFlow {

namespace {

FramePlane plane(const GstVideoFrame *frame, guint index, int width, int height)
{
    // The stride is taken from the mapped frame, not from the layout, because a video meta on the
    // buffer overrides the layout's strides during mapping.
    return {static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
            static_cast<std::uint16_t>(GST_VIDEO_FRAME_PLANE_STRIDE(frame, index)),
            GST_VIDEO_FRAME_PLANE_DATA(frame, index)};
}

} // namespace

GstFrame::GstFrame(GstBuffer *buffer, GstVideoInfo *layout)
    : m_mapping(buffer, layout)
{
}

bool GstFrame::map()
{
    if (!m_mapping.map())
        return false;
    const GstVideoFrame *frame = &m_mapping.frame();
    timestamp = gstTimestampMicroseconds(m_mapping.buffer()).value_or(0);
    const int w = GST_VIDEO_INFO_WIDTH(&m_mapping.layout());
    const int h = GST_VIDEO_INFO_HEIGHT(&m_mapping.layout());
    planes[0] = plane(frame, 0, w, h);
    switch (GST_VIDEO_FRAME_FORMAT(frame)) {
    case GST_VIDEO_FORMAT_I420:
        format = PixelFormat::I420;
        planes[1] = plane(frame, 1, (w + 1) / 2, (h + 1) / 2);
        planes[2] = plane(frame, 2, (w + 1) / 2, (h + 1) / 2);
        return true;
    case GST_VIDEO_FORMAT_NV12:
        format = PixelFormat::NV12;
        // U and V bytes alternate in one plane, so a 640x480 picture has a chroma plane 640 bytes
        // wide and 240 rows high.
        planes[1] = plane(frame, 1, w, (h + 1) / 2);
        return true;
    case GST_VIDEO_FORMAT_NV21:
        format = PixelFormat::NV21;
        planes[1] = plane(frame, 1, w, (h + 1) / 2);
        return true;
    case GST_VIDEO_FORMAT_xRGB:
    case GST_VIDEO_FORMAT_ARGB:
        format = PixelFormat::XRGB32;
        return true;
    default:
        return false;
    }
}

} // namespace FrameFlow
} // namespace Talvor
