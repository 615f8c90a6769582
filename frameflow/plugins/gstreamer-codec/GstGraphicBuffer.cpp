/*
 * Keeps one decoded buffer alive for a listener and maps it when asked. The constructor takes a
 * reference or a deep copy and settles the layout; mapYCbCr() and mapFrame() then build a fresh
 * mapped object from that pair on each call. A GstFrame handed out holds its own buffer reference,
 * so it may outlive the graphic buffer.
 */
#include "GstGraphicBuffer.h"

#include "GstFrame.h"
#include "GstTimestamp.h"
#include "GstYCbCrFrame.h"

#include <gst/allocators/gstdmabuf.h>

namespace Talvor {
namespace FrameFlow {

namespace {

bool startsWithDmabuf(GstBuffer *buffer)
{
    // Looks at the first memory block only; an empty buffer has none to peek at and counts as not
    // dmabuf.
    return gst_buffer_n_memory(buffer) > 0 && gst_is_dmabuf_memory(gst_buffer_peek_memory(buffer, 0));
}

template <typename Mapped>
std::shared_ptr<Mapped> mapped(GstBuffer *buffer, GstVideoInfo *layout)
{
    auto frame = std::make_shared<Mapped>(buffer, layout);
    return frame->map() ? frame : nullptr;
}

} // namespace

GstGraphicBuffer::GstGraphicBuffer(GstBuffer *buffer, GstVideoInfo *layout, bool copyDmabuf)
{
    gst_video_info_init(&m_layout);
    if (!buffer || !layout)
        return;
    // Either branch leaves exactly one reference owned here, which the destructor drops.
    m_buffer = copyDmabuf && startsWithDmabuf(buffer) ? gst_buffer_copy_deep(buffer) : gst_buffer_ref(buffer);
    m_layout = *layout;
    pixelFormat = PixelFormat::YCbCrFlexible;

    // The video meta tells how the picture really lies in memory and wins over the given layout: a
    // plane 1920 wide may have a stride of 2048, and stepping by 1920 would skew the rows after
    // the first.
    if (const GstVideoMeta *meta = gst_buffer_get_video_meta(m_buffer)) {
        width = static_cast<std::uint16_t>(meta->width);
        height = static_cast<std::uint16_t>(meta->height);
        GST_VIDEO_INFO_WIDTH(&m_layout) = static_cast<gint>(meta->width);
        GST_VIDEO_INFO_HEIGHT(&m_layout) = static_cast<gint>(meta->height);
        for (guint plane = 0; plane < meta->n_planes && plane < GST_VIDEO_MAX_PLANES; ++plane) {
            GST_VIDEO_INFO_PLANE_OFFSET(&m_layout, plane) = meta->offset[plane];
            GST_VIDEO_INFO_PLANE_STRIDE(&m_layout, plane) = meta->stride[plane];
        }
    } else {
        width = static_cast<std::uint16_t>(GST_VIDEO_INFO_WIDTH(&m_layout));
        height = static_cast<std::uint16_t>(GST_VIDEO_INFO_HEIGHT(&m_layout));
    }
    if (const auto time = gstTimestampMicroseconds(m_buffer))
        timestamp = static_cast<std::int64_t>(*time);
}

GstGraphicBuffer::~GstGraphicBuffer()
{
    if (m_buffer)
        gst_buffer_unref(m_buffer);
}

std::shared_ptr<const YCbCrFrame> GstGraphicBuffer::mapYCbCr()
{
    if (!m_buffer || pixelFormat != PixelFormat::YCbCrFlexible)
        return nullptr;
    return mapped<GstYCbCrFrame>(m_buffer, &m_layout);
}

std::shared_ptr<const Frame> GstGraphicBuffer::mapFrame()
{
    if (!m_buffer || pixelFormat != PixelFormat::YCbCrFlexible)
        return nullptr;
    return mapped<GstFrame>(m_buffer, &m_layout);
}

} // namespace FrameFlow
} // namespace Talvor
