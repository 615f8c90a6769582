#pragma once

#include "frameflow/internal/BaseGraphicBuffer.h"

#include <gst/gst.h>
#include <gst/video/video.h>

namespace Talvor {
namespace FrameFlow {

/// A decoded GStreamer buffer handed to a decoder's listener; keeps the buffer and its own copy
/// of the video layout, so it outlives the pipeline, and maps it on request.
class GstGraphicBuffer : public Internal::BaseGraphicBuffer {
public:
    /// With copyDmabuf, a buffer in dmabuf memory is copied into memory the process reads directly.
    GstGraphicBuffer(GstBuffer *buffer, GstVideoInfo *layout, bool copyDmabuf = false);
    GstGraphicBuffer(const GstGraphicBuffer &) = delete;
    GstGraphicBuffer &operator=(const GstGraphicBuffer &) = delete;
    ~GstGraphicBuffer() override;

    std::shared_ptr<const YCbCrFrame> mapYCbCr() override;
    std::shared_ptr<const Frame> mapFrame() override;

    /// The buffer held: the one given, or its copy.
    GstBuffer *buffer() const { return m_buffer; }

private:
    GstBuffer *m_buffer = nullptr;
    GstVideoInfo m_layout;
};

} // namespace FrameFlow
} // namespace Talvor
