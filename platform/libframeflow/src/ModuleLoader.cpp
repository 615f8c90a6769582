#include "frameflow-loader/ModuleLoader.h"

#include <algorithm>
#include <dlfcn.h>
#include <filesystem>

namespace Talvor {
namespace FrameFlow {

std::string ModuleLoader::defaultFolder()
{
    return FRAMEFLOW_DEFAULT_MODULE_DIR;
}

std::string ModuleLoader::load(const std::string &path)
{
    void *library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return ::dlerror();
    auto entry = reinterpret_cast<FrameFlowModuleEntry>(::dlsym(library, "FrameFlowModule"));
    if (!entry) {
        ::dlclose(library);
        return path + ": no FrameFlowModule entry";
    }
    Module *module = entry();
    if (!module) {
        ::dlclose(library);
        return path + ": FrameFlowModule gave no module";
    }
    LoadedModule loaded{path, module, module->priority()};
    const auto before = std::find_if(m_modules.begin(), m_modules.end(),
                                     [&](const LoadedModule &other) { return other.priority < loaded.priority; });
    m_modules.insert(before, loaded);
    return {};
}

std::vector<std::string> ModuleLoader::loadFolder(const std::string &folder)
{
    std::vector<std::string> files;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".so" && entry.is_regular_file())
            files.push_back(entry.path().string());
    }
    if (error)
        return {folder + ": " + error.message()};
    std::sort(files.begin(), files.end());
    std::vector<std::string> refused;
    for (const auto &file : files) {
        if (auto reason = load(file); !reason.empty())
            refused.push_back(std::move(reason));
    }
    return refused;
}

std::shared_ptr<CameraManager> ModuleLoader::cameraManager()
{
    for (const auto &loaded : m_modules) {
        if (m_cameraManager)
            break;
        auto manager = loaded.module->getCameraManager();
        if (manager && manager->init())
            m_cameraManager = std::move(manager);
    }
    return m_cameraManager;
}

std::shared_ptr<CodecManager> ModuleLoader::codecManager()
{
    for (const auto &loaded : m_modules) {
        if (m_codecManager)
            break;
        auto manager = loaded.module->getCodecManager();
        if (manager && manager->init())
            m_codecManager = std::move(manager);
    }
    return m_codecManager;
}

} // namespace FrameFlow
} // namespace Talvor
