#include "GstYCbCrFrame.h"

#include "GstTimestamp.h"

namespace Talvor {
namespace FrameFlow {

GstYCbCrFrame::GstYCbCrFrame(GstBuffer *buffer, GstVideoInfo *layout)
{
    gst_video_info_init(&m_layout);
    if (!buffer || !layout)
        return;
    m_buffer = gst_buffer_ref(buffer);
    m_layout = *layout;
    width = static_cast<std::uint16_t>(GST_VIDEO_INFO_WIDTH(&m_layout));
    height = static_cast<std::uint16_t>(GST_VIDEO_INFO_HEIGHT(&m_layout));
    timestamp = gstTimestampMicroseconds(m_buffer).value_or(0);
}

GstYCbCrFrame::~GstYCbCrFrame()
{
    if (m_mapped)
        gst_video_frame_unmap(&m_frame);
    if (m_buffer)
        gst_buffer_unref(m_buffer);
}

bool GstYCbCrFrame::map()
{
    if (!m_buffer || m_mapped)
        return m_mapped;
    if (!gst_video_frame_map(&m_frame, &m_layout, m_buffer, GST_MAP_READ))
        return false;
    m_mapped = true;
    y = GST_VIDEO_FRAME_PLANE_DATA(&m_frame, 0);
    cb = GST_VIDEO_FRAME_PLANE_DATA(&m_frame, 1);
    yStride = static_cast<std::uint16_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&m_frame, 0));
    cStride = static_cast<std::uint16_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&m_frame, 1));
    chromaStep = static_cast<std::uint16_t>(GST_VIDEO_FRAME_COMP_PSTRIDE(&m_frame, 1));
    switch (GST_VIDEO_FRAME_FORMAT(&m_frame)) {
    case GST_VIDEO_FORMAT_I420:
        cr = GST_VIDEO_FRAME_PLANE_DATA(&m_frame, 2);
        return true;
    case GST_VIDEO_FORMAT_NV12:
        cr = static_cast<const std::uint8_t *>(cb) + 1;
        return true;
    default:
        return false;
    }
}

} // namespace FrameFlow
} // namespace Talvor
