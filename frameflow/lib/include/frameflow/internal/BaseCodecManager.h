#pragma once

#include "frameflow/Codec.h"
#include "frameflow/internal/VideoCodecDesc.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Talvor {
namespace FrameFlow {
namespace Internal {

/// The codec registry: hands out codec objects by type or id, at most `maxInstances` of one codec
/// at a time. A module registers its codecs in `init()` and builds the objects in the two
/// `create…Internal` operations.
class BaseCodecManager : public CodecManager {
public:
    bool videoEncoderAvailable(CodecType type, bool hardwareOnly) override;
    bool videoDecoderAvailable(CodecType type, bool hardwareOnly) override;
    std::shared_ptr<VideoEncoder> createVideoEncoder(CodecType type, bool hardwareOnly) override;
    std::shared_ptr<VideoDecoder> createVideoDecoder(CodecType type, bool hardwareOnly) override;
    std::vector<VideoCodecInfo> listCodecs() const override;
    bool isCodecIdAvailable(const std::string &id) const override;
    std::shared_ptr<VideoEncoder> createVideoEncoderById(const std::string &id) override;
    std::shared_ptr<VideoDecoder> createVideoDecoderById(const std::string &id) override;
    std::shared_ptr<VideoCodecExtendedInfo> getVideoCodecExtendedInfo(const std::string &id) override;
    bool videoDecoderSupports(const std::string &id, const VideoDecoderMetadata &metadata, bool hardwareOnly) override;
    bool videoEncoderSupports(const std::string &id, const VideoEncoderMetadata &metadata, bool hardwareOnly) override;

    virtual std::shared_ptr<VideoEncoder> createVideoEncoderInternal(BaseCodecManager *manager,
                                                                     const VideoCodecDesc &desc) = 0;
    virtual std::shared_ptr<VideoDecoder> createVideoDecoderInternal(BaseCodecManager *manager,
                                                                     const VideoCodecDesc &desc) = 0;

    /// Lists the codec; a second codec with the same id shares the first one's count.
    void addCodec(const VideoCodecDesc &desc);
    /// Takes one instance of the codec; false when the id is unknown or none is left.
    bool acquireCodecId(const std::string &id);
    /// Gives an instance back.
    void releaseCodecId(const std::string &id);

private:
    bool codecPasses(const VideoCodecInfo &info, bool encoder, CodecType type, bool hardwareOnly) const;
    const VideoCodecDesc *firstAvailable(bool encoder, CodecType type, bool hardwareOnly) const;
    const VideoCodecDesc *findById(const std::string &id) const;
    /// The codec of that id with one of its instances taken; null when unknown or exhausted.
    const VideoCodecDesc *acquireById(const std::string &id);
    template <typename Codec, typename Metadata>
    bool codecSupports(const std::string &id, const Metadata &metadata, bool hardwareOnly, bool encoder,
                       std::shared_ptr<Codec> (BaseCodecManager::*create)(const std::string &));

    mutable std::mutex m_lock;
    std::vector<VideoCodecDesc> m_codecs;
    std::map<std::string, std::int32_t> m_instances;
};

} // namespace Internal
} // namespace FrameFlow
} // namespace Talvor
