/*
 * Opens the camera named by the id for each question, passes the question on, and holds the camera
 * only until the method returns.
 */
#include "frameflow/internal/BaseCameraManager.h"

namespace Talvor {
namespace FrameFlow {
namespace Internal {

std::vector<PixelFormatDescription> BaseCameraManager::getSupportedFormats(const std::string &cameraId)
{
    const auto camera = openCamera(cameraId);
    // An id that opens no camera gives an empty list, just like a camera that reports no formats.
    return camera ? camera->getSupportedFormats() : std::vector<PixelFormatDescription>();
}

bool BaseCameraManager::queryCapabilityRanges(const std::string &cameraId, PixelFormat format,
                                              CameraCapabilityRanges &ranges)
{
    const auto camera = openCamera(cameraId);
    return camera && camera->queryCapabilityRanges(format, ranges);
}

bool BaseCameraManager::findClosestCapability(const std::string &cameraId, PixelFormat format,
                                              const CameraCapabilityEx &wanted, CameraCapabilityEx &result,
                                              CameraCapabilityPriority priority)
{
    const auto camera = openCamera(cameraId);
    // When no camera opens, the result is false and the caller's result is left as it was.
    return camera && camera->findClosestCapability(format, wanted, result, priority);
}

} // namespace Internal
} // namespace FrameFlow
} // namespace Talvor
