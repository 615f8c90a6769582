#pragma once

#include "frameflow/internal/BaseCodecManager.h"

#include <gst/gst.h>

namespace Talvor {
namespace FrameFlow {

/// The GStreamer module's codec registry: registers a decoder and an encoder for each of H.264,
/// VP8 and VP9 for which an element factory of at least primary rank exists, and builds the
/// module's decoders and encoders.
///
/// GStreamer is not deinitialised when the manager ends: at process exit a host may still be
/// using it, and GStreamer frees itself at exit.
class GstCodecManager : public Internal::BaseCodecManager {
public:
    std::shared_ptr<VideoEncoder> createVideoEncoderInternal(Internal::BaseCodecManager *manager,
                                                             const Internal::VideoCodecDesc &desc) override;
    std::shared_ptr<VideoDecoder> createVideoDecoderInternal(Internal::BaseCodecManager *manager,
                                                             const Internal::VideoCodecDesc &desc) override;

    /// Discovers the codecs once; later calls return at once. Always true.
    bool init() override;

    /// "video/x-vp8", "video/x-vp9", "video/x-h264" or "video/x-h265"; null for any other type.
    static const char *codecTypeToGstMime(CodecType type);
    /// New caps of the type's media type (H.264 and H.265 as byte stream); null for none.
    static GstCaps *codecTypeToGstCaps(CodecType type);
    /// The type's caps with the frame rate, width and height that are given (not 0).
    static GstCaps *videoMetadataToGstCaps(const VideoDecoderMetadata &metadata);
    /// Raw I420 caps with the frame rate, width and height that are given (not 0).
    static GstCaps *videoMetadataToGstCaps(const VideoEncoderMetadata &metadata);
    /// The bin's first child made by the named factory, without a new reference; null when none.
    static GstElement *findElementInBin(const GstBin *bin, const char *factoryName);
    /// Whether some factory of the list has at least primary rank.
    static bool hwCodecIsSupported(GList *factories);

private:
    void registerCodec(CodecType type, bool encoder, int maxInstances);

    bool m_initialised = false;
};

} // namespace FrameFlow
} // namespace Talvor
