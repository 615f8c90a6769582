/*
 * Finds out which video codecs the installed GStreamer elements can handle and offers them through
 * the base manager. init lists the encoder and decoder factories, filters them by the caps of each
 * codec type, and registers a codec when a match ranks high enough. The remaining functions
 * translate codec types and stream metadata into caps, and make the encoder and decoder objects.
 */
#include "GstCodecManager.h"

#include "GstVideoDecoder.h"
#include "GstVideoEncoder.h"

#include "frameflow/internal/Log.h"

#include <string>

namespace Talvor {
namespace FrameFlow {

namespace {

constexpr int decoderInstances = 16;
constexpr int encoderInstances = 4;

} // namespace

// Returns null for a type without a mapping, which the caps functions pass on as null caps.
const char *GstCodecManager::codecTypeToGstMime(CodecType type)
{
    switch (type) {
    case CodecType::VP8:
        return "video/x-vp8";
    case CodecType::VP9:
        return "video/x-vp9";
    case CodecType::H264:
        return "video/x-h264";
    case CodecType::H265:
        return "video/x-h265";
    default:
        return nullptr;
    }
}

// The caller owns the returned caps and must unref them.
GstCaps *GstCodecManager::codecTypeToGstCaps(CodecType type)
{
    const char *mime = codecTypeToGstMime(type);
    if (!mime)
        return nullptr;
    GstCaps *caps = gst_caps_new_empty_simple(mime);
    // H.264 and H.265 streams come in several framings, so the caps name the start-code one; VP8
    // and VP9 need no such field.
    if (type == CodecType::H264 || type == CodecType::H265)
        gst_caps_set_simple(caps, "stream-format", G_TYPE_STRING, "byte-stream", nullptr);
    return caps;
}

GstCaps *GstCodecManager::videoMetadataToGstCaps(const VideoDecoderMetadata &metadata)
{
    GstCaps *caps = codecTypeToGstCaps(metadata.codecType);
    if (!caps)
        return nullptr;
    // Zero means the value is not known. The field is then left out, and the caps do not restrict
    // it. Setting fields requires caps nobody else references, which holds for the ones just made.
    if (metadata.framerate != 0)
        gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, static_cast<gint>(metadata.framerate), 1, nullptr);
    // Variadic arguments are not converted to the field's type, so the cast supplies exactly the
    // int that G_TYPE_INT reads.
    if (metadata.width != 0)
        gst_caps_set_simple(caps, "width", G_TYPE_INT, static_cast<gint>(metadata.width), nullptr);
    if (metadata.height != 0)
        gst_caps_set_simple(caps, "height", G_TYPE_INT, static_cast<gint>(metadata.height), nullptr);
    return caps;
}

GstCaps *GstCodecManager::videoMetadataToGstCaps(const VideoEncoderMetadata &metadata)
{
    // These caps describe the raw pictures going into an encoder, so the codec type plays no part
    // and the format is fixed to I420.
    GstCaps *caps = gst_caps_new_empty_simple("video/x-raw");
    if (metadata.framerate != 0)
        gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, static_cast<gint>(metadata.framerate), 1, nullptr);
    if (metadata.width != 0)
        gst_caps_set_simple(caps, "width", G_TYPE_INT, metadata.width, nullptr);
    if (metadata.height != 0)
        gst_caps_set_simple(caps, "height", G_TYPE_INT, metadata.height, nullptr);
    gst_caps_set_simple(caps, "format", G_TYPE_STRING, "I420", nullptr);
    return caps;
}

// Searches direct children only, not bins nested inside. The result carries no reference of its
// own: it is valid only while the bin keeps the element, unless the caller takes one.
GstElement *GstCodecManager::findElementInBin(const GstBin *bin, const char *factoryName)
{
    if (!bin || !factoryName)
        return nullptr;
    for (GList *child = bin->children; child; child = child->next) {
        // An element not made by a factory has none, hence the null test before its name is read.
        GstElementFactory *factory = gst_element_get_factory(GST_ELEMENT(child->data));
        if (factory && g_strcmp0(GST_OBJECT_NAME(factory), factoryName) == 0)
            return GST_ELEMENT(child->data);
    }
    return nullptr;
}

// Decides by rank alone: one factory at GST_RANK_PRIMARY or above is enough, and an empty list
// gives false.
bool GstCodecManager::hwCodecIsSupported(GList *factories)
{
    for (GList *item = factories; item; item = item->next) {
        if (gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(item->data)) >= GST_RANK_PRIMARY)
            return true;
    }
    return false;
}

// The type must have a mapping in codecTypeToGstMime, because a null name cannot be appended to
// the id.
void GstCodecManager::registerCodec(CodecType type, bool encoder, int maxInstances)
{
    VideoCodecInfo info;
    info.codecType = type;
    info.encoder = encoder;
    // An H.264 decoder, for example, gets "gstreamer:decoder:hw:video/x-h264"; the middle part
    // keeps it apart from the encoder of the same type.
    info.id = std::string(encoder ? "gstreamer:encoder:hw:" : "gstreamer:decoder:hw:") + codecTypeToGstMime(type);
    info.rank = type == CodecType::H264 ? 2 : 1;
    info.maxInstances = maxInstances;
    info.hardware = true;
    addCodec(Internal::VideoCodecDesc(info, {{176, 144}, {4096, 4096}}, {8, 8}));
    FRAMEFLOW_LOG(LogLevel::Debug) << info.id << " maxInstances=" << maxInstances << std::endl;
}

std::shared_ptr<VideoEncoder> GstCodecManager::createVideoEncoderInternal(Internal::BaseCodecManager *manager,
                                                                          const Internal::VideoCodecDesc &desc)
{
    return std::make_shared<GstVideoEncoder>(manager, desc);
}

std::shared_ptr<VideoDecoder> GstCodecManager::createVideoDecoderInternal(Internal::BaseCodecManager *manager,
                                                                          const Internal::VideoCodecDesc &desc)
{
    return std::make_shared<GstVideoDecoder>(manager, desc);
}

bool GstCodecManager::init()
{
    // A second pass would register the same codecs again.
    if (m_initialised)
        return true;
    gst_init(nullptr, nullptr);
    // This wider list, from marginal rank up, is narrowed later by hwCodecIsSupported.
    GList *encoders = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_ENCODER, GST_RANK_MARGINAL);
    GList *decoders = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_MARGINAL);
    for (const CodecType type : {CodecType::H264, CodecType::VP8, CodecType::VP9}) {
        GstCaps *caps = codecTypeToGstCaps(type);
        // A decoder takes the encoded stream on its sink pad and an encoder puts it out on its
        // source pad, so the two filters look at opposite directions. FALSE accepts caps that
        // merely overlap instead of requiring a subset.
        GList *typeDecoders = gst_element_factory_list_filter(decoders, caps, GST_PAD_SINK, FALSE);
        if (hwCodecIsSupported(typeDecoders))
            registerCodec(type, false, decoderInstances);
        GList *typeEncoders = gst_element_factory_list_filter(encoders, caps, GST_PAD_SRC, FALSE);
        if (hwCodecIsSupported(typeEncoders))
            registerCodec(type, true, encoderInstances);
        // The filtered lists hold references of their own and are freed on each pass, while the
        // full lists must last until the loop ends.
        gst_plugin_feature_list_free(typeDecoders);
        gst_plugin_feature_list_free(typeEncoders);
        gst_caps_unref(caps);
    }
    gst_plugin_feature_list_free(encoders);
    gst_plugin_feature_list_free(decoders);
    // Finding no usable codec still counts as success; the manager then simply has nothing
    // registered by this call.
    m_initialised = true;
    return true;
}

} // namespace FrameFlow
} // namespace Talvor
