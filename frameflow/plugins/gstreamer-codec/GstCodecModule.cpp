#include "GstCodecModule.h"

#include "GstCodecManager.h"

namespace Talvor {
namespace FrameFlow {

GstCodecManager *FrameFlowCodecPluginManager()
{
    static GstCodecManager manager;
    manager.init();
    return &manager;
}

std::shared_ptr<CodecManager> GstCodecModule::getCodecManager()
{
    // The manager is static: the pointer handed out owns nothing.
    return std::shared_ptr<CodecManager>(FrameFlowCodecPluginManager(), [](CodecManager *) {});
}

} // namespace FrameFlow
} // namespace Talvor

extern "C" Talvor::FrameFlow::Module *FrameFlowModule()
{
    static Talvor::FrameFlow::GstCodecModule module;
    return &module;
}
