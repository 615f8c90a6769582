#pragma once

#include "frameflow/GraphicBuffer.h"

namespace Talvor {
namespace FrameFlow {
namespace Internal {

/// A graphic buffer that cannot be mapped; a concrete buffer overrides the mappings it offers.
class BaseGraphicBuffer : public GraphicBuffer {
public:
    std::shared_ptr<const YCbCrFrame> mapYCbCr() override { return nullptr; }
    std::shared_ptr<const RawImageFrame> map() override { return nullptr; }
    std::shared_ptr<const Frame> mapFrame() override { return nullptr; }
    int rotation() const override { return 0; }
};

} // namespace Internal
} // namespace FrameFlow
} // namespace Talvor
