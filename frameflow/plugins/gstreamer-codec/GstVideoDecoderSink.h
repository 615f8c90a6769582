#pragma once

#include <gst/video/gstvideosink.h>
#include <gst/video/video.h>

namespace Talvor {
namespace FrameFlow {

class GstVideoDecoder;

/// The decoder's own video sink: takes I420 or NV12, asks upstream for video metas, and hands
/// every buffer to its decoder.
struct GstVideoDecoderSink {
    GstVideoSink parent;
    GstVideoInfo *info;
    GstVideoDecoder *decoder;
    gboolean copyDmabuf;

    /// A new sink for the decoder; copies dmabuf memory unless FRAMEFLOW_COPY_DECODED_DMABUF is "0".
    static GstElement *create(GstVideoDecoder *decoder);
};

struct GstVideoDecoderSinkClass {
    GstVideoSinkClass parent_class;
};

} // namespace FrameFlow
} // namespace Talvor
