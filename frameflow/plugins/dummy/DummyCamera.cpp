/*
 * Draws a test picture at each capture start and runs a thread that delivers buffers viewing it at
 * a moving offset. startCapture publishes the picture under m_captureLock and starts a thread if
 * none is running; each delivery makes a buffer on the current picture and passes it on under the
 * listener lock. m_running and m_generation tell a thread when to end. A shared_ptr must own the
 * camera before capture starts, because the thread and the buffers take their references from it.
 */
#include "DummyCamera.h"

#include "DummyCameraGraphicBuffer.h"
#include "DummyCameraManager.h"

#include <cmath>
#include <new>

namespace Talvor {
namespace FrameFlow {

namespace {

const std::vector<CameraCapability> &capabilityTable()
{
    // Built once, on first use: twenty landscape sizes, the same twenty turned to portrait, and
    // three extras, 43 entries in all.
    static const std::vector<CameraCapability> table = [] {
        const int sizes[][2] = {{192, 108},  {176, 144},  {192, 144},  {320, 180},   {320, 240},
                                {352, 288},  {640, 360},  {640, 480},  {720, 480},   {960, 540},
                                {960, 720},  {1080, 720}, {1280, 720}, {1440, 720},  {1520, 720},
                                {1560, 720}, {1600, 720}, {1280, 960}, {1440, 1080}, {1920, 1080}};
        std::vector<CameraCapability> capabilities;
        for (const auto &size : sizes)
            capabilities.push_back({size[0], size[1], 30});
        for (const auto &size : sizes)
            capabilities.push_back({size[1], size[0], 30});
        capabilities.push_back({1500, 900, 30});
        capabilities.push_back({900, 1500, 30});
        capabilities.push_back({4096, 4096, 30});
        return capabilities;
    }();
    return table;
}

// The pause is added to the time a delivery takes, so frames come slightly further apart than
// this, whatever frame rate was requested.
constexpr std::chrono::nanoseconds framePause{33000000};

} // namespace

DummyCamera::DummyCamera(DummyCameraManager *manager)
    : m_manager(manager)
{
}

DummyCamera::~DummyCamera()
{
    endThread();
}

bool DummyCamera::getInfo(CameraInfo &info)
{
    return m_manager->getCameraInfo(0, info);
}

std::vector<PixelFormatDescription> DummyCamera::getSupportedFormats()
{
    return {{PixelFormat::I420, 0}, {PixelFormat::YUV420Planar, 0}, {PixelFormat::YCbCrFlexible, 0}};
}

bool DummyCamera::queryCapabilities(std::vector<CameraCapability> &capabilities)
{
    capabilities = capabilityTable();
    return true;
}

std::shared_ptr<const DummyCapture> DummyCamera::capture() const
{
    std::lock_guard<std::mutex> lock(m_captureLock);
    return m_capture;
}

bool DummyCamera::startCapture(const CameraCapability &capability, PixelFormat format)
{
    if (!isFormatSupported(format))
        return false;
    // Width, height and frame rate are divisors further on, so zero must not get past this point.
    if (capability.width <= 0 || capability.height <= 0 || capability.frameRate <= 0)
        return false;

    auto next = std::make_shared<DummyCapture>();
    next->width = capability.width;
    next->height = capability.height;
    // A double-width row lets a window start at any offset below the width without wrapping. At
    // width 640 the pitch is 1280, and offset 639 reads columns 639 to 1278.
    next->lumaPitch = 2 * capability.width;
    // Moves a quarter of the width in frameRate frames: 640 / (4 * 30) is about 5.33 pixels per
    // frame.
    next->shift = float(capability.width) / (4.0f * float(capability.frameRate));
    try {
        // For 640x480 this is 614400 luma bytes plus 153600 each for Cb and Cr, 921600 in total.
        next->image.resize(next->crStart() + std::size_t(next->width) * std::size_t(next->chromaRows()));
    } catch (const std::bad_alloc &) {
        return false;
    }
    // Drawn before it is published, since from then on other threads may read it without a lock.
    fillFrameChecker(*next, 4, 3);
    {
        // Frames made from now on take the new picture whole; frames out there keep the old one.
        std::lock_guard<std::mutex> lock(m_captureLock);
        m_capture = std::move(next);
    }

    // A running thread needs no restart: its next buffer picks up the new picture.
    if (m_running)
        return true;
    // Assigning to a std::thread that is still joinable would terminate the program.
    if (m_thread.joinable())
        m_thread.join();
    // The number must rise before m_running is set. In the other order, a detached earlier thread
    // could see the flag on and its own number still current, and go on delivering beside the new
    // thread.
    const unsigned generation = ++m_generation;
    m_running = true;
    m_thread = std::thread(cameraLoop, weak_from_this(), generation, Clock::now());
    return true;
}

bool DummyCamera::stopCapture()
{
    endThread();
    return true;
}

void DummyCamera::endThread()
{
    // Cleared before the join, or the loop would not end. The join can last through a delivery and
    // its pause, and a caller on another thread must not hold the listener lock, which the capture
    // thread may be waiting for.
    m_running = false;
    if (!m_thread.joinable())
        return;
    // On the capture thread itself (a listener stopping the camera, or dropping its last
    // reference during a delivery) the thread cannot be joined: it sees the change and ends.
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else
        m_thread.join();
}

void DummyCamera::cameraLoop(std::weak_ptr<DummyCamera> camera, unsigned generation, Clock::time_point start)
{
    for (std::uint32_t index = 0;; ++index) {
        // The strong reference is dropped after every pass. If it was the last one, the camera is
        // destroyed on this thread, which is when endThread detaches.
        const auto self = camera.lock();
        if (!self || !self->deliverFrame(generation, index, start))
            return;
    }
}

bool DummyCamera::deliverFrame(unsigned generation, std::uint32_t index, Clock::time_point start)
{
    if (!m_running || m_generation != generation)
        return false;
    // Time since the thread started, passed on in microseconds: 33000000 ns becomes 33000.
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
    auto buffer = std::make_shared<DummyCameraGraphicBuffer>(shared_from_this(), index,
                                                             static_cast<unsigned long>(elapsed.count() / 1000));
    std::lock_guard<std::recursive_mutex> lock(listenerLock);
    if (listener)
        listener->onCameraFrame(std::move(buffer));
    // The pause holds the listener lock, so setListener waits at most for its end.
    std::this_thread::sleep_for(framePause);
    return true;
}

void DummyCamera::fillFrameChecker(DummyCapture &capture, int rowPeriods, int columnPeriods)
{
    const int width = capture.width;
    const int height = capture.height;
    std::uint8_t *luma = capture.image.data();
    for (int row = 0; row < height; ++row) {
        // True in the second half of each row period. With height 480 and 4 periods, rows 0 to 59
        // are false and rows 60 to 119 true.
        const bool band = std::fmod(float(row) / float(height) * float(rowPeriods), 1.0f) >= 0.5f;
        const float rowOffset = band ? 0.5f : 0.0f;
        std::uint8_t *line = luma + std::size_t(row) * std::size_t(capture.lumaPitch);
        for (int column = 0; column < capture.lumaPitch; ++column) {
            // The inner fmod makes the second half of the row repeat the first, so scrolling wraps
            // without a seam. Bands shift the phase by half a period: column 0 has phase 0 and is
            // 128 in row 0, but phase 0.5 and 255 in row 60 of 480.
            const float phase =
                std::fmod(std::fmod(float(column) / float(width), 1.0f) * float(columnPeriods) + rowOffset, 1.0f);
            line[column] = phase >= 0.5f ? 255 : 128;
        }
    }
    const int chromaRows = capture.chromaRows();
    std::uint8_t *cb = capture.image.data() + capture.cbStart();
    std::uint8_t *cr = capture.image.data() + capture.crStart();
    for (int row = 0; row < chromaRows; ++row) {
        const auto redness = static_cast<std::uint8_t>(int(255.0f * float(row) / float(chromaRows)));
        for (int column = 0; column < width; ++column) {
            // Two triangles across the row. At width 640, column 0 gives 0, column 160 gives 1,
            // column 320 is back at 0 and column 480 at 1. The pattern repeats every half width,
            // which is how far the chroma window moves before it wraps.
            float ramp = std::fmod(float(column) / float(width) * 4.0f, 2.0f);
            if (ramp > 1.0f)
                ramp = 2.0f - ramp;
            const std::size_t at = std::size_t(row) * std::size_t(width) + std::size_t(column);
            cb[at] = static_cast<std::uint8_t>(int(ramp * 255.0f));
            cr[at] = redness;
        }
    }
}

} // namespace FrameFlow
} // namespace Talvor
