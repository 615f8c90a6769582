#include "DummyModule.h"

#include "DummyCameraManager.h"

namespace Talvor {
namespace FrameFlow {

CameraManager *FrameFlowPluginManager()
{
    static DummyCameraManager manager;
    return &manager;
}

std::shared_ptr<CameraManager> DummyModule::getCameraManager()
{
    // The manager is static: the pointer handed out owns nothing.
    return std::shared_ptr<CameraManager>(FrameFlowPluginManager(), [](CameraManager *) {});
}

} // namespace FrameFlow
} // namespace Talvor

extern "C" Talvor::FrameFlow::Module *FrameFlowModule()
{
    static Talvor::FrameFlow::DummyModule module;
    return &module;
}
