/*
 * Presents a camera's shared picture as one frame without copying pixels. The buffer fixes the
 * picture and index at construction, and the first mapping turns them into plane pointers shifted
 * by the scroll offset. The pointers lead into the capture's image, so the view holds a reference
 * to it.
 */
#include "DummyCameraGraphicBuffer.h"

#include <cmath>

namespace Talvor {
namespace FrameFlow {

DummyCameraFrame::DummyCameraFrame(std::shared_ptr<DummyCamera> camera, std::shared_ptr<const DummyCapture> capture,
                                   unsigned index, unsigned long frameTimestamp)
    : m_camera(std::move(camera))
    , m_capture(std::move(capture))
{
    const DummyCapture &picture = *m_capture;
    // With width 640 and shift 5.33, frame 100 has moved 533 pixels; frame 200 has moved 1066,
    // which wraps to offset 426.
    const auto moved = static_cast<std::int64_t>(std::floor(float(index) * picture.shift));
    const auto offset = static_cast<std::size_t>(moved % picture.width);
    const std::uint8_t *image = picture.image.data();
    y = image + offset;
    // Chroma has half the horizontal resolution, so the offset is halved and rounded up: 533
    // becomes 267.
    cb = image + picture.cbStart() + (offset + 1) / 2;
    cr = image + picture.crStart() + (offset + 1) / 2;
    yStride = static_cast<std::uint16_t>(picture.lumaPitch);
    cStride = static_cast<std::uint16_t>(picture.width);
    chromaStep = 1;
    width = static_cast<std::uint16_t>(picture.width);
    height = static_cast<std::uint16_t>(picture.height);
    timestamp = frameTimestamp;
}

// The capture is read through m_camera because the parameter has been moved from, which relies on
// m_camera being declared first. A capture must already have been started, as the body
// dereferences it.
DummyCameraGraphicBuffer::DummyCameraGraphicBuffer(std::shared_ptr<DummyCamera> camera, unsigned index,
                                                   unsigned long frameTimestamp)
    : m_camera(std::move(camera))
    , m_capture(m_camera->capture())
    , m_index(index)
{
    width = static_cast<std::uint16_t>(m_capture->width);
    height = static_cast<std::uint16_t>(m_capture->height);
    timestamp = static_cast<std::int64_t>(frameTimestamp);
}

std::shared_ptr<const YCbCrFrame> DummyCameraGraphicBuffer::mapYCbCr()
{
    std::lock_guard<std::mutex> lock(m_viewLock);
    // Built on the first call and shared by later ones; the lock keeps simultaneous callers from
    // building two.
    if (!m_view)
        m_view =
            std::make_shared<DummyCameraFrame>(m_camera, m_capture, m_index, static_cast<unsigned long>(timestamp));
    return m_view;
}

} // namespace FrameFlow
} // namespace Talvor
