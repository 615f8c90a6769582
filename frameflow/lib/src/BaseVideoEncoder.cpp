/*
 * Base for encoders that answers queries from the codec description and gives the codec id back on
 * destruction, so a non-null manager must outlive the encoder.
 */
#include "frameflow/internal/BaseVideoEncoder.h"

#include "frameflow/internal/BaseCodecManager.h"
#include "frameflow/internal/CodecSize.h"

namespace Talvor {
namespace FrameFlow {
namespace Internal {

BaseVideoEncoder::BaseVideoEncoder(BaseCodecManager *manager, const VideoCodecDesc &desc)
    : m_desc(desc)
    , m_manager(manager)
{
}

BaseVideoEncoder::~BaseVideoEncoder()
{
    if (m_manager)
        m_manager->releaseCodecId(getInfo().id);
}

std::shared_ptr<VideoCodecExtendedInfo> BaseVideoEncoder::getExtendedInfo() const
{
    return std::make_shared<VideoCodecDesc>(m_desc);
}

bool BaseVideoEncoder::supports(const VideoEncoderMetadata &metadata) const
{
    if (metadata.codecType != getInfo().codecType)
        return false;
    // A non-zero stride replaces the width in the size check: width 1270 with stride 1280 is
    // tested as 1280.
    const std::int32_t width = metadata.stride != 0 ? metadata.stride : metadata.width;
    return sizeFits(m_desc.getSizeRange(), width, metadata.height);
}

} // namespace Internal
} // namespace FrameFlow
} // namespace Talvor
