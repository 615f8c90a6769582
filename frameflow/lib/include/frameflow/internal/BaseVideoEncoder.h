#pragma once

#include "frameflow/Codec.h"
#include "frameflow/internal/ParameterSet.h"
#include "frameflow/internal/VideoCodecDesc.h"

namespace Talvor {
namespace FrameFlow {
namespace Internal {

class BaseCodecManager;

/// An encoder with its codec's description and parameters; gives its instance back to the
/// manager that created it when it ends.
class BaseVideoEncoder : public VideoEncoder {
public:
    BaseVideoEncoder(BaseCodecManager *manager, const VideoCodecDesc &desc);
    ~BaseVideoEncoder() override;

    const VideoCodecInfo &getInfo() const override { return m_desc.getInfo(); }
    std::shared_ptr<VideoCodecExtendedInfo> getExtendedInfo() const override;
    /// The stride, when given, stands for the width.
    bool supports(const VideoEncoderMetadata &metadata) const override;
    void eos() override {}

protected:
    VideoCodecDesc m_desc;
    ParameterSet m_parameters;
    BaseCodecManager *m_manager;
};

} // namespace Internal
} // namespace FrameFlow
} // namespace Talvor
