#pragma once

#include "frameflow/GraphicBuffer.h"

#include <memory>

namespace Talvor {
namespace FrameFlow {

/// A graphic buffer whose views are whatever the test puts in.
class TestBuffer : public GraphicBuffer {
public:
    std::shared_ptr<const YCbCrFrame> mapYCbCr() override { return ycbcr; }
    std::shared_ptr<const RawImageFrame> map() override { return nullptr; }
    std::shared_ptr<const Frame> mapFrame() override { return frame; }
    int rotation() const override { return 0; }

    std::shared_ptr<const YCbCrFrame> ycbcr;
    std::shared_ptr<const Frame> frame;
};

} // namespace FrameFlow
} // namespace Talvor
