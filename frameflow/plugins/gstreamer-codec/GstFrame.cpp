#include "GstFrame.h"

#include "GstTimestamp.h"

namespace Talvor {
namespace FrameFlow {

namespace {

FramePlane plane(const GstVideoFrame &frame, guint index, int width, int height)
{
    return {static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
            static_cast<std::uint16_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, index)),
            GST_VIDEO_FRAME_PLANE_DATA(&frame, index)};
}

} // namespace

GstFrame::GstFrame(GstBuffer *buffer, GstVideoInfo *layout)
{
    gst_video_info_init(&m_layout);
    if (!buffer || !layout)
        return;
    m_buffer = gst_buffer_ref(buffer);
    m_layout = *layout;
}

GstFrame::~GstFrame()
{
    if (m_mapped)
        gst_video_frame_unmap(&m_frame);
    if (m_buffer)
        gst_buffer_unref(m_buffer);
}

bool GstFrame::map()
{
    if (!m_buffer || m_mapped)
        return m_mapped;
    if (!gst_video_frame_map(&m_frame, &m_layout, m_buffer, GST_MAP_READ))
        return false;
    m_mapped = true;
    timestamp = gstTimestampMicroseconds(m_buffer).value_or(0);
    const int w = GST_VIDEO_INFO_WIDTH(&m_layout);
    const int h = GST_VIDEO_INFO_HEIGHT(&m_layout);
    planes[0] = plane(m_frame, 0, w, h);
    switch (GST_VIDEO_FRAME_FORMAT(&m_frame)) {
    case GST_VIDEO_FORMAT_I420:
        format = PixelFormat::I420;
        planes[1] = plane(m_frame, 1, (w + 1) / 2, (h + 1) / 2);
        planes[2] = plane(m_frame, 2, (w + 1) / 2, (h + 1) / 2);
        return true;
    case GST_VIDEO_FORMAT_NV12:
        format = PixelFormat::NV12;
        planes[1] = plane(m_frame, 1, w, (h + 1) / 2);
        return true;
    case GST_VIDEO_FORMAT_NV21:
        format = PixelFormat::NV21;
        planes[1] = plane(m_frame, 1, w, (h + 1) / 2);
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
