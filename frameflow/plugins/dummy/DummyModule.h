#pragma once

#include "frameflow/Module.h"

namespace Talvor {
namespace FrameFlow {

/// The dummy module: one synthetic camera, no codecs, ranked below every real module.
class DummyModule : public Module {
public:
    int priority() const override { return -100; }
    std::shared_ptr<CameraManager> getCameraManager() override;
    std::shared_ptr<CodecManager> getCodecManager() override { return nullptr; }
};

/// The module's camera manager, a static object made on first use.
CameraManager *FrameFlowPluginManager();

} // namespace FrameFlow
} // namespace Talvor
