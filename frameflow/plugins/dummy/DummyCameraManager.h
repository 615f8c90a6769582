#pragma once

#include "frameflow/internal/BaseCameraManager.h"

namespace Talvor {
namespace FrameFlow {

/// The manager of the one dummy camera, "dummy:rear"; every id opens a new camera.
class DummyCameraManager : public Internal::BaseCameraManager {
public:
    bool init() override { return true; }
    int getNumberOfCameras() override { return 1; }
    bool getCameraInfo(unsigned index, CameraInfo &info) override;
    bool queryCapabilities(const std::string &cameraId, std::vector<CameraCapability> &capabilities) override;
    std::shared_ptr<Camera> openCamera(const std::string &cameraId) override;
};

} // namespace FrameFlow
} // namespace Talvor
