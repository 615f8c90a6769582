#pragma once

#include "DummyCamera.h"

#include "frameflow/internal/BaseGraphicBuffer.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace Talvor {
namespace FrameFlow {

/// A YCbCr view into a dummy capture's picture, a window of one image width that starts where
/// the frame's scrolling has moved it. Keeps the camera and its picture alive while held.
class DummyCameraFrame : public YCbCrFrame {
public:
    DummyCameraFrame(std::shared_ptr<DummyCamera> camera, std::shared_ptr<const DummyCapture> capture, unsigned index,
                     unsigned long timestamp);

private:
    std::shared_ptr<DummyCamera> m_camera;
    std::shared_ptr<const DummyCapture> m_capture;
};

/// One delivered frame of a dummy camera; only `mapYCbCr` gives a view.
class DummyCameraGraphicBuffer : public Internal::BaseGraphicBuffer {
public:
    DummyCameraGraphicBuffer(std::shared_ptr<DummyCamera> camera, unsigned index, unsigned long timestamp);

    std::shared_ptr<const YCbCrFrame> mapYCbCr() override;
    std::shared_ptr<const RawImageFrame> map() override { return nullptr; }

    std::uint32_t index() const { return m_index; }

private:
    std::shared_ptr<DummyCamera> m_camera;
    std::shared_ptr<const DummyCapture> m_capture;
    std::uint32_t m_index;
    std::mutex m_viewLock;
    std::shared_ptr<const DummyCameraFrame> m_view;
};

} // namespace FrameFlow
} // namespace Talvor
