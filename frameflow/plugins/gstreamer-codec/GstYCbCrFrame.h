#pragma once

#include "GstMappedVideoFrame.h"

#include "frameflow/Types.h"

namespace Talvor {
namespace FrameFlow {

/// A decoded I420 or NV12 GStreamer buffer mapped for reading as a YCbCr frame; holds the buffer
/// and its mapping while it lives.
class GstYCbCrFrame : public YCbCrFrame {
public:
    GstYCbCrFrame(GstBuffer *buffer, GstVideoInfo *layout);

    /// False when the buffer cannot be mapped or its layout is neither I420 nor NV12.
    bool map();

private:
    GstMappedVideoFrame m_mapping;
};

} // namespace FrameFlow
} // namespace Talvor
