#pragma once

#include "frameflow/Codec.h"

namespace Talvor {
namespace FrameFlow {
namespace Internal {

/// A registered codec: its info, the sizes it takes and the alignment it wants.
class VideoCodecDesc : public VideoCodecExtendedInfo {
public:
    VideoCodecDesc(const VideoCodecInfo &info, const SizeRange &sizeRange, const Size &alignment)
        : m_info(info)
        , m_sizeRange(sizeRange)
        , m_alignment(alignment)
    {
    }

    const VideoCodecInfo &getInfo() const { return m_info; }
    SizeRange getSizeRange() const override { return m_sizeRange; }
    Size getAlignment() const override { return m_alignment; }

private:
    VideoCodecInfo m_info;
    SizeRange m_sizeRange;
    Size m_alignment;
};

} // namespace Internal
} // namespace FrameFlow
} // namespace Talvor
