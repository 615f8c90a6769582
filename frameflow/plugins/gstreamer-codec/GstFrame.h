#pragma once

#include "GstMappedVideoFrame.h"

#include "frameflow/Types.h"

namespace Talvor {
namespace FrameFlow {

/// A decoded GStreamer buffer mapped for reading as planes (I420, NV12, NV21, xRGB or ARGB);
/// holds the buffer and its mapping while it lives.
class GstFrame : public Frame {
public:
    GstFrame(GstBuffer *buffer, GstVideoInfo *layout);

    /// False when the buffer cannot be mapped or its layout has no frame format.
    bool map();

private:
    GstMappedVideoFrame m_mapping;
};

} // namespace FrameFlow
} // namespace Talvor
