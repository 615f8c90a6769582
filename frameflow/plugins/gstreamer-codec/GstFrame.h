#pragma once

#include "frameflow/Types.h"

#include <gst/gst.h>
#include <gst/video/video.h>

namespace Talvor {
namespace FrameFlow {

/// A decoded GStreamer buffer mapped for reading as planes (I420, NV12, NV21, xRGB or ARGB);
/// holds the buffer and its mapping while it lives.
class GstFrame : public Frame {
public:
    GstFrame(GstBuffer *buffer, GstVideoInfo *layout);
    GstFrame(const GstFrame &) = delete;
    GstFrame &operator=(const GstFrame &) = delete;
    ~GstFrame();

    /// False when the buffer cannot be mapped or its layout has no frame format.
    bool map();

private:
    GstBuffer *m_buffer = nullptr;
    GstVideoInfo m_layout;
    GstVideoFrame m_frame;
    bool m_mapped = false;
};

} // namespace FrameFlow
} // namespace Talvor
