/*
 * Base for decoders that answers queries from the codec description and returns the codec id to
 * the manager when destroyed. The manager is a raw pointer, so a non-null one must outlive the
 * decoder.
 */
#include "frameflow/internal/BaseVideoDecoder.h"

#include "frameflow/internal/BaseCodecManager.h"
#include "frameflow/internal/CodecSize.h"

namespace Talvor {
namespace FrameFlow {
namespace Internal {

BaseVideoDecoder::BaseVideoDecoder(BaseCodecManager *manager, const VideoCodecDesc &desc)
    : m_desc(desc)
    , m_manager(manager)
{
}

BaseVideoDecoder::~BaseVideoDecoder()
{
    if (m_manager)
        m_manager->releaseCodecId(getInfo().id);
}

std::shared_ptr<VideoCodecExtendedInfo> BaseVideoDecoder::getExtendedInfo() const
{
    // Each call makes a new copy, which stays valid after the decoder is gone.
    return std::make_shared<VideoCodecDesc>(m_desc);
}

bool BaseVideoDecoder::supports(const VideoDecoderMetadata &metadata) const
{
    if (metadata.codecType != getInfo().codecType)
        return false;
    return sizeFits(m_desc.getSizeRange(), static_cast<std::int32_t>(metadata.width),
                    static_cast<std::int32_t>(metadata.height));
}

} // namespace Internal
} // namespace FrameFlow
} // namespace Talvor
