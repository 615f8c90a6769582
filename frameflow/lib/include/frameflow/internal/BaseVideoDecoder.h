#pragma once

#include "frameflow/Codec.h"
#include "frameflow/internal/ParameterSet.h"
#include "frameflow/internal/VideoCodecDesc.h"

namespace Talvor {
namespace FrameFlow {
namespace Internal {

class BaseCodecManager;

/// A decoder with its codec's description and parameters; gives its instance back to the
/// manager that created it when it ends.
class BaseVideoDecoder : public VideoDecoder {
public:
    BaseVideoDecoder(BaseCodecManager *manager, const VideoCodecDesc &desc);
    ~BaseVideoDecoder() override;

    const VideoCodecInfo &getInfo() const override { return m_desc.getInfo(); }
    std::shared_ptr<VideoCodecExtendedInfo> getExtendedInfo() const override;
    bool supports(const VideoDecoderMetadata &metadata) const override;

protected:
    VideoCodecDesc m_desc;
    ParameterSet m_parameters;
    BaseCodecManager *m_manager;
};

} // namespace Internal
} // namespace FrameFlow
} // namespace Talvor
