/*
 * A video sink element that accepts VP8, VP9, H.264 or H.265 and passes each buffer to the encoder
 * that created it, on the streaming thread. The encoder pointer is not a reference, so the encoder
 * has to stop the pipeline before it goes away.
 */
#include "GstVideoEncoderSink.h"

#include "GstVideoEncoder.h"

namespace Talvor {
namespace FrameFlow {

namespace {

constexpr const char *sinkCaps = "video/x-vp8,width = (int) [ 1, MAX ], height = (int) [ 1, MAX ];"
                                 "video/x-vp9,width = (int) [ 1, MAX ], height = (int) [ 1, MAX ];"
                                 "video/x-h264,width = (int) [ 1, MAX ], height = (int) [ 1, MAX ];"
                                 "video/x-h265,width = (int) [ 1, MAX ], height = (int) [ 1, MAX ]";

GstVideoEncoderSink *asSink(gpointer object)
{
    return reinterpret_cast<GstVideoEncoderSink *>(object);
}

// With a segment starting at 3600000 s, a frame stamped 3600000.04 s is handed on as 0.04 s. The
// base class keeps ownership of the buffer.
GstFlowReturn render(GstBaseSink *base, GstBuffer *buffer)
{
    // Encoders may move their output segment (x264enc starts it 1000 hours on, so that decoding
    // times never go negative): the running time is the picture's time as it went in.
    if (GstVideoEncoder *encoder = asSink(base)->encoder)
        encoder->frameEncoded(buffer,
                              gst_segment_to_running_time(&base->segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer)));
    return GST_FLOW_OK;
}

void classInit(gpointer klass, gpointer)
{
    auto *element = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_pad_template(
        element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, gst_caps_from_string(sinkCaps)));
    gst_element_class_set_static_metadata(element, "Camera-stream encoder sink", "Sink/Video",
                                          "Hands encoded frames to a camera-stream encoder", "Talvor");
    GST_BASE_SINK_CLASS(klass)->render = render;
}

void instanceInit(GTypeInstance *instance, gpointer)
{
    asSink(instance)->encoder = nullptr;
    // Without sync, frames are handed over as soon as they are encoded instead of waiting for the
    // clock.
    g_object_set(instance, "show-preroll-frame", TRUE, "sync", FALSE, "qos", FALSE, nullptr);
}

GType sinkType()
{
    // A type name can be registered only once per process, which the static takes care of.
    static const GType type =
        g_type_register_static_simple(GST_TYPE_VIDEO_SINK, "GstVideoEncoderSink", sizeof(GstVideoEncoderSinkClass),
                                      classInit, sizeof(GstVideoEncoderSink), instanceInit, GTypeFlags(0));
    return type;
}

} // namespace

// The element is returned with a floating reference, which the pipeline takes over.
GstElement *GstVideoEncoderSink::create(GstVideoEncoder *encoder)
{
    auto *element = GST_ELEMENT(g_object_new(sinkType(), nullptr));
    asSink(element)->encoder = encoder;
    return element;
}

} // namespace FrameFlow
} // namespace Talvor
