#pragma once

#include "frameflow/Module.h"

#include <memory>
#include <string>
#include <vector>

namespace Talvor {
namespace FrameFlow {

/// Stand-in for the platform's camera-stream loader, as far as a host needs it: opens module
/// files, takes each one's module object and hands out the camera and codec manager of the
/// module of highest priority that has one. Modules stay loaded for the life of the process.
class ModuleLoader {
public:
    struct LoadedModule {
        std::string path;
        Module *module = nullptr;
        int priority = 0;
    };

    /// The folder the platform's loader opens its modules from: the installed modules'
    /// `<libdir>/frameflow/modules`. A host that runs from a build tree names its folder instead.
    static std::string defaultFolder();

    /// Opens one module file; empty when it loaded, else why not (missing, no regular file,
    /// unreadable, damaged, or what dlopen says), beginning with the path.
    std::string load(const std::string &path);
    /// Opens every "*.so" entry of a folder, in name order; the reasons of those refused.
    std::vector<std::string> loadFolder(const std::string &folder);

    /// The loaded modules, highest priority first (equal priorities in load order).
    const std::vector<LoadedModule> &modules() const { return m_modules; }

    /// The first camera manager, by module priority, whose init() succeeds; empty when none.
    std::shared_ptr<CameraManager> cameraManager();
    /// The same for codec managers.
    std::shared_ptr<CodecManager> codecManager();

private:
    std::vector<LoadedModule> m_modules;
    std::shared_ptr<CameraManager> m_cameraManager;
    std::shared_ptr<CodecManager> m_codecManager;
};

} // namespace FrameFlow
} // namespace Talvor
