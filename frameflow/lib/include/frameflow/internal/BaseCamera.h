#pragma once

#include "frameflow/Camera.h"

#include <vector>

namespace Talvor {
namespace FrameFlow {
namespace Internal {

/// A camera's format checks, capability ranges and closest-capability search over what its
/// `getSupportedFormats` and `queryCapabilities` report.
class BaseCamera : public Camera {
public:
    std::vector<PixelFormat> getSupportedPixelFormats() override;
    bool isFormatSupported(const PixelFormatDescription &format) override;
    bool isFormatSupported(PixelFormat format) override;
    bool queryCapabilityRanges(PixelFormat format, CameraCapabilityRanges &ranges) override;
    /// Every capability takes part whatever the format: the capability list carries none.
    bool findClosestCapability(PixelFormat format, const CameraCapabilityEx &wanted, CameraCapabilityEx &result,
                               CameraCapabilityPriority priority) override;
    using Camera::startCapture;
    bool startCapture(const CameraCapabilityEx &capability, PixelFormat format) override;

    /// A frame-rate fraction as whole frames per second, rounded half away from zero; 0 for a
    /// zero numerator or denominator.
    static int frameRate(const Fraction &rate);
    /// Keeps, in order, the capabilities whose field is closest to the wanted value.
    static void filterClosest(std::vector<CameraCapability> &capabilities, int wanted, int CameraCapability::*field);
};

} // namespace Internal
} // namespace FrameFlow
} // namespace Talvor
