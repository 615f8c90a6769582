/*
 * Describes the single synthetic camera and creates camera objects for it. They keep a raw pointer
 * to this manager, so it must outlive them.
 */
#include "DummyCameraManager.h"

#include "DummyCamera.h"

namespace Talvor {
namespace FrameFlow {

bool DummyCameraManager::getCameraInfo(unsigned index, CameraInfo &info)
{
    if (index != 0)
        return false;
    info.id = "dummy:rear";
    info.name = "Dummy camera";
    info.provider = "dummy";
    info.reserved = 0;
    return true;
}

bool DummyCameraManager::queryCapabilities(const std::string &, std::vector<CameraCapability> &capabilities)
{
    // A temporary camera is enough, as the list is fixed and no capture thread is started.
    return DummyCamera(this).queryCapabilities(capabilities);
}

std::shared_ptr<Camera> DummyCameraManager::openCamera(const std::string &)
{
    return std::make_shared<DummyCamera>(this);
}

} // namespace FrameFlow
} // namespace Talvor
