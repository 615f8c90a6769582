#pragma once

#include "frameflow/Camera.h"

namespace Talvor {
namespace FrameFlow {
namespace Internal {

/// Answers the per-camera questions by opening the camera and asking it.
class BaseCameraManager : public CameraManager {
public:
    std::vector<PixelFormatDescription> getSupportedFormats(const std::string &cameraId) override;
    bool queryCapabilityRanges(const std::string &cameraId, PixelFormat format,
                               CameraCapabilityRanges &ranges) override;
    bool findClosestCapability(const std::string &cameraId, PixelFormat format, const CameraCapabilityEx &wanted,
                               CameraCapabilityEx &result, CameraCapabilityPriority priority) override;
};

} // namespace Internal
} // namespace FrameFlow
} // namespace Talvor
