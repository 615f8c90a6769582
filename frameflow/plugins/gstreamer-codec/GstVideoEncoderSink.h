#pragma once

#include <gst/video/gstvideosink.h>

namespace Talvor {
namespace FrameFlow {

class GstVideoEncoder;

/// The encoder's own sink: takes VP8, VP9, H.264 or H.265 and hands every buffer to its encoder.
struct GstVideoEncoderSink {
    GstVideoSink parent;
    GstVideoEncoder *encoder;

    /// A new sink for the encoder.
    static GstElement *create(GstVideoEncoder *encoder);
};

struct GstVideoEncoderSinkClass {
    GstVideoSinkClass parent_class;
};

} // namespace FrameFlow
} // namespace Talvor
