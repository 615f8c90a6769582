#pragma once

#include "frameflow/Types.h"

#include <gst/gst.h>
#include <gst/video/video.h>

namespace Talvor {
namespace FrameFlow {

/// A decoded I420 or NV12 GStreamer buffer mapped for reading as a YCbCr frame; holds the buffer
/// and its mapping while it lives.
class GstYCbCrFrame : public YCbCrFrame {
public:
    GstYCbCrFrame(GstBuffer *buffer, GstVideoInfo *layout);
    GstYCbCrFrame(const GstYCbCrFrame &) = delete;
    GstYCbCrFrame &operator=(const GstYCbCrFrame &) = delete;
    ~GstYCbCrFrame();

    /// False when the buffer cannot be mapped or its layout is neither I420 nor NV12.
    bool map();

private:
    GstBuffer *m_buffer = nullptr;
    GstVideoInfo m_layout;
    GstVideoFrame m_frame;
    bool m_mapped = false;
};

} // namespace FrameFlow
} // namespace Talvor
