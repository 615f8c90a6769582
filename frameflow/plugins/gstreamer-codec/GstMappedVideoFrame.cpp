/*
 * Pairs a buffer reference with a read mapping that is made at most once: a repeated map() after
 * success returns true without mapping again, whereas a failed one is tried anew.
 */
#include "GstMappedVideoFrame.h"

namespace Talvor {
namespace FrameFlow {

GstMappedVideoFrame::GstMappedVideoFrame(GstBuffer *buffer, const GstVideoInfo *layout)
{
    gst_video_info_init(&m_layout);
    if (!buffer || !layout)
        return;
    m_buffer = gst_buffer_ref(buffer);
    m_layout = *layout;
}

GstMappedVideoFrame::~GstMappedVideoFrame()
{
    // The mapping has to end before the reference taken for it is given up.
    if (m_mapped)
        gst_video_frame_unmap(&m_frame);
    if (m_buffer)
        gst_buffer_unref(m_buffer);
}

bool GstMappedVideoFrame::map()
{
    if (!m_buffer || m_mapped)
        return m_mapped;
    m_mapped = gst_video_frame_map(&m_frame, &m_layout, m_buffer, GST_MAP_READ);
    return m_mapped;
}

} // namespace FrameFlow
} // namespace Talvor
