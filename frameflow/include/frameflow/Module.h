#pragma once

#include "frameflow/Camera.h"
#include "frameflow/Codec.h"

#include <memory>

namespace Talvor {
namespace FrameFlow {

/// What a module hands its loader. The managers are static objects of the module: the shared
/// pointers own nothing, and an empty one means the module has no such manager.
class Module {
public:
    virtual ~Module() = default;

    virtual int priority() const = 0;
    virtual std::shared_ptr<CameraManager> getCameraManager() = 0;
    virtual std::shared_ptr<CodecManager> getCodecManager() = 0;
};

} // namespace FrameFlow
} // namespace Talvor

/// A module's entry: its function-local static module object, built on the first call. The loader
/// never deletes it.
extern "C" Talvor::FrameFlow::Module *FrameFlowModule();

/// The type of `FrameFlowModule`, for a loader's dlsym.
using FrameFlowModuleEntry = Talvor::FrameFlow::Module *(*)();
