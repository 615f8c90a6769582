#include "frameflow-loader/ModuleLoader.h"

#include "common/BoundedFile.h"
#include "validator/ElfImage.h"

#include <algorithm>
#include <dlfcn.h>
#include <elf.h>
#include <filesystem>

namespace Talvor {
namespace FrameFlow {

namespace {

// Camera-stream modules are libraries of a few MiB; the whole file is read to check it.
constexpr std::size_t MaxModuleBytes = 64 * 1024 * 1024;

const char *kindOf(std::filesystem::file_type type)
{
    switch (type) {
    case std::filesystem::file_type::directory:
        return "a folder";
    case std::filesystem::file_type::fifo:
        return "a FIFO";
    case std::filesystem::file_type::character:
        return "a character device";
    case std::filesystem::file_type::block:
        return "a block device";
    case std::filesystem::file_type::socket:
        return "a socket";
    default:
        return "no regular file";
    }
}

// Why the ELF image cannot be handed to dlopen, or empty. dlopen maps every segment as its program
// header claims it, and the pages of a segment that runs past the end of a cut file end the process
// with SIGBUS at their first touch.
std::string damageOf(const std::string &bytes)
{
    const auto image = Validator::ElfImage::parse(std::vector<char>(bytes.begin(), bytes.end()));
    if (!image)
        return "no ELF file, or its headers lie outside it";
    const auto &segments = image->segments();
    for (std::size_t index = 0; index < segments.size(); ++index) {
        if (!segments[index].data)
            return "segment " + std::to_string(index) + (segments[index].type == PT_LOAD ? " (loadable)" : "") +
                   " lies past the end of the file";
    }
    return {};
}

// Why the file at `path` is not loaded, or empty. Only a regular file is read, and never waited on:
// a FIFO would block dlopen for good, a device would feed it without end.
std::string refusalOf(const std::string &path)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        const bool link = std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
        return link ? "missing module, not loaded: a link to nothing" : "missing module, not loaded";
    }
    if (error)
        return "unreadable module, not loaded: " + error.message();
    if (status.type() != std::filesystem::file_type::regular)
        return std::string("no module file, not loaded: ") + kindOf(status.type());
    std::string readError;
    const std::optional<std::string> bytes =
        Common::readRegularFile(path, MaxModuleBytes, Common::Links::Follow, &readError);
    if (!bytes)
        return "unreadable module, not loaded: " + readError;
    if (const std::string damage = damageOf(*bytes); !damage.empty())
        return "damaged module, not loaded: " + damage;
    return {};
}

} // namespace

std::string ModuleLoader::defaultFolder()
{
    return FRAMEFLOW_DEFAULT_MODULE_DIR;
}

std::string ModuleLoader::load(const std::string &path)
{
    if (const std::string refusal = refusalOf(path); !refusal.empty())
        return path + ": " + refusal;
    // A name without a slash would send dlopen through the library search path, to another file
    // than the one just checked.
    const std::string checked = path.find('/') == std::string::npos ? "./" + path : path;
    void *library = ::dlopen(checked.c_str(), RTLD_NOW | RTLD_LOCAL);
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
    // Every "*.so" entry is taken, whatever it is, so that one that is no module file is named.
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".so")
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
