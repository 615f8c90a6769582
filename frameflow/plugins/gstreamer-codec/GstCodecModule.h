#pragma once

#include "frameflow/Module.h"

namespace Talvor {
namespace FrameFlow {

class GstCodecManager;

/// The GStreamer module: codecs only, no camera.
class GstCodecModule : public Module {
public:
    int priority() const override { return 0; }
    std::shared_ptr<CameraManager> getCameraManager() override { return nullptr; }
    std::shared_ptr<CodecManager> getCodecManager() override;
};

/// The module's codec manager, a static object made on first use; discovers its codecs on the
/// first call (later calls find them discovered).
GstCodecManager *FrameFlowCodecPluginManager();

} // namespace FrameFlow
} // namespace Talvor
