#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

namespace Talvor {
namespace FrameFlow {

/// A reference to a decoded buffer, its video layout and, once mapped, its readable video frame;
/// unmaps and lets the buffer go when it ends.
class GstMappedVideoFrame {
public:
    /// Holds nothing when either is null.
    GstMappedVideoFrame(GstBuffer *buffer, const GstVideoInfo *layout);
    GstMappedVideoFrame(const GstMappedVideoFrame &) = delete;
    GstMappedVideoFrame &operator=(const GstMappedVideoFrame &) = delete;
    ~GstMappedVideoFrame();

    /// Maps the buffer for reading; false when nothing is held or the mapping fails.
    bool map();

    GstBuffer *buffer() const { return m_buffer; }
    const GstVideoInfo &layout() const { return m_layout; }
    const GstVideoFrame &frame() const { return m_frame; }

private:
    GstBuffer *m_buffer = nullptr;
    GstVideoInfo m_layout;
    GstVideoFrame m_frame;
    bool m_mapped = false;
};

} // namespace FrameFlow
} // namespace Talvor
