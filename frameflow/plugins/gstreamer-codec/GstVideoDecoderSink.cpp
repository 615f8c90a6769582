/*
 * Defines a GStreamer video sink element that ends the decoder's pipeline and hands its results to
 * a GstVideoDecoder. Caps arrive first: setCaps() stores the video info and reports the size, and
 * render() then passes each buffer on with that info. Both run on the streaming thread. The sink
 * only points to the decoder and does not own it; while that pointer is null, usable caps and
 * buffers are accepted and ignored.
 */
#include "GstVideoDecoderSink.h"

#include "GstVideoDecoder.h"

#include <cstdlib>
#include <cstring>

namespace Talvor {
namespace FrameFlow {

namespace {

constexpr const char *sinkCaps =
    "video/x-raw(ANY), format = (string) I420, framerate = (fraction) [ 0, MAX ], width = (int) [ 1, MAX ], "
    "height = (int) [ 1, MAX ];video/x-raw(ANY), format = (string) NV12, framerate = (fraction) [ 0, MAX ], "
    "width = (int) [ 1, MAX ], height = (int) [ 1, MAX ]";

GstElementClass *parentClass = nullptr;

GstVideoDecoderSink *asSink(gpointer object)
{
    return reinterpret_cast<GstVideoDecoderSink *>(object);
}

// Upstream is told it may hand over buffers with video metas, whose strides then win.
GstPadProbeReturn answerAllocation(GstPad *, GstPadProbeInfo *info, gpointer)
{
    GstQuery *query = GST_PAD_PROBE_INFO_QUERY(info);
    if (GST_QUERY_TYPE(query) != GST_QUERY_ALLOCATION)
        return GST_PAD_PROBE_OK;
    gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    // Handled ends the query here with success, so it does not reach proposeAllocation().
    return GST_PAD_PROBE_HANDLED;
}

GstCaps *getCaps(GstBaseSink *base, GstCaps *filter)
{
    GstPad *pad = GST_BASE_SINK_PAD(base);
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, answerAllocation, nullptr, nullptr);
    GstCaps *caps = gst_pad_get_pad_template_caps(pad);
    if (!filter)
        return caps;
    // Putting the filter first keeps upstream's order of preference in the result.
    GstCaps *intersection = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    return intersection;
}

gboolean proposeAllocation(GstBaseSink *, GstQuery *)
{
    return TRUE;
}

gboolean setCaps(GstBaseSink *base, GstCaps *caps)
{
    GstVideoDecoderSink *sink = asSink(base);
    if (!gst_video_info_from_caps(sink->info, caps))
        return FALSE;
    if (sink->decoder)
        sink->decoder->sizeKnown(*sink->info);
    return TRUE;
}

GstFlowReturn render(GstBaseSink *base, GstBuffer *buffer)
{
    GstVideoDecoderSink *sink = asSink(base);
    // The base class keeps its ownership of the buffer, so the receiver has to take a reference or
    // a copy to use it after this call.
    if (sink->decoder)
        sink->decoder->bufferDone(buffer, sink->info, sink->copyDmabuf);
    return GST_FLOW_OK;
}

void finalize(GObject *object)
{
    gst_video_info_free(asSink(object)->info);
    G_OBJECT_CLASS(parentClass)->finalize(object);
}

void classInit(gpointer klass, gpointer)
{
    // Kept so that finalize() can chain up to the parent class, which frees the rest of the
    // object.
    parentClass = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
    G_OBJECT_CLASS(klass)->finalize = finalize;
    auto *element = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_pad_template(
        element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, gst_caps_from_string(sinkCaps)));
    gst_element_class_set_static_metadata(element, "Camera-stream decoder sink", "Sink/Video",
                                          "Hands decoded pictures to a camera-stream decoder", "Talvor");
    auto *base = GST_BASE_SINK_CLASS(klass);
    base->get_caps = getCaps;
    base->propose_allocation = proposeAllocation;
    base->set_caps = setCaps;
    base->render = render;
}

void instanceInit(GTypeInstance *instance, gpointer)
{
    GstVideoDecoderSink *sink = asSink(instance);
    sink->info = gst_video_info_new();
    sink->decoder = nullptr;
    sink->copyDmabuf = TRUE;
    // With sync off, pictures go out as soon as they are decoded instead of waiting for their
    // presentation time.
    g_object_set(instance, "show-preroll-frame", FALSE, "sync", FALSE, "qos", FALSE, nullptr);
}

GType sinkType()
{
    // A type name can be registered only once per process; the static limits that to the first
    // call.
    static const GType type =
        g_type_register_static_simple(GST_TYPE_VIDEO_SINK, "GstVideoDecoderSink", sizeof(GstVideoDecoderSinkClass),
                                      classInit, sizeof(GstVideoDecoderSink), instanceInit, GTypeFlags(0));
    return type;
}

} // namespace

GstElement *GstVideoDecoderSink::create(GstVideoDecoder *decoder)
{
    // The new element carries a floating reference, which the pipeline's bin takes over or
    // stopPipeline() sinks and drops.
    auto *element = GST_ELEMENT(g_object_new(sinkType(), nullptr));
    GstVideoDecoderSink *sink = asSink(element);
    sink->decoder = decoder;
    const char *copy = std::getenv("FRAMEFLOW_COPY_DECODED_DMABUF");
    // Copying stays on when the variable is unset or, say, "1"; only "0" turns it off.
    sink->copyDmabuf = !(copy && std::strcmp(copy, "0") == 0);
    return element;
}

} // namespace FrameFlow
} // namespace Talvor
