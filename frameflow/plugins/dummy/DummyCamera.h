#pragma once

#include "frameflow/internal/BaseCamera.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Talvor {
namespace FrameFlow {

class DummyCameraManager;

/// What one capture draws from: its size, scrolling speed and test picture. A restart makes a
/// new one, so a frame always sees one consistent set of values.
struct DummyCapture {
    int width = 0;
    int height = 0;
    /// Bytes per luma row: the pattern twice side by side.
    int lumaPitch = 0;
    /// Pixels the picture moves left per frame.
    float shift = 0;
    /// Luma rows, then the Cb rows, then the Cr rows.
    std::vector<std::uint8_t> image;

    int chromaRows() const { return (height + 1) / 2; }
    std::size_t cbStart() const { return std::size_t(lumaPitch) * std::size_t(height); }
    std::size_t crStart() const { return cbStart() + std::size_t(width) * std::size_t(chromaRows()); }
};

/// A synthetic camera whose frames show a scrolling checkerboard, delivered about every 33 ms on
/// a capture thread of its own.
class DummyCamera : public Internal::BaseCamera, public std::enable_shared_from_this<DummyCamera> {
public:
    explicit DummyCamera(DummyCameraManager *manager);
    ~DummyCamera() override;

    bool getInfo(CameraInfo &info) override;
    using BaseCamera::startCapture;
    /// Refuses unsupported formats and sizes or rates that are not above 0. While capturing, the
    /// thread goes on with the new picture.
    bool startCapture(const CameraCapability &capability, PixelFormat format) override;
    bool stopCapture() override;
    bool captureStarted() const override { return m_running; }
    std::string getParameterRange(CameraParameter) override { return {}; }
    std::string getParameter(CameraParameter) override { return {}; }
    bool setParameter(CameraParameter, const std::string &) override { return false; }
    std::vector<PixelFormatDescription> getSupportedFormats() override;
    bool queryCapabilities(std::vector<CameraCapability> &capabilities) override;

    /// The capture in effect now.
    std::shared_ptr<const DummyCapture> capture() const;

    /// Draws the test picture: rowPeriods × columnPeriods checks of grey and white in the luma,
    /// a triangle ramp across the Cb rows and a top-to-bottom ramp down the Cr rows.
    static void fillFrameChecker(DummyCapture &capture, int rowPeriods, int columnPeriods);

private:
    using Clock = std::chrono::steady_clock;

    /// The capture thread: holds the camera only while it makes and delivers one frame, and
    /// ends when capturing stops, a newer thread took over or the camera is gone.
    static void cameraLoop(std::weak_ptr<DummyCamera> camera, unsigned generation, Clock::time_point start);
    bool deliverFrame(unsigned generation, std::uint32_t index, Clock::time_point start);
    void endThread();

    DummyCameraManager *m_manager;
    std::atomic<bool> m_running{false};
    std::atomic<unsigned> m_generation{0};
    std::thread m_thread;
    mutable std::mutex m_captureLock;
    std::shared_ptr<const DummyCapture> m_capture;
};

} // namespace FrameFlow
} // namespace Talvor
