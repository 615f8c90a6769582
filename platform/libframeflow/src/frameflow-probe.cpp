// Lists what camera-stream modules offer: each module of the folders or files given (the installed
// modules' folder when none is), by priority, with its cameras, their formats and capabilities, and
// its codecs.
#include "frameflow-loader/ModuleLoader.h"

#include <filesystem>
#include <iostream>

using namespace Talvor::FrameFlow;

namespace {

const char *codecTypeName(CodecType type)
{
    // Each case returns, so the line after the switch is reached only by a value outside these
    // five enumerators and such a codec is still listed, as "unknown".
    switch (type) {
    case CodecType::None:
        return "none";
    case CodecType::VP8:
        return "VP8";
    case CodecType::VP9:
        return "VP9";
    case CodecType::H264:
        return "H264";
    case CodecType::H265:
        return "H265";
    }
    return "unknown";
}

// Expects a manager whose init() has succeeded, which main checks before calling. The camera count
// is read once, and a camera that gives no information is reported and skipped so that the ones
// after it are still listed.
void listCameras(CameraManager &manager)
{
    const int count = manager.getNumberOfCameras();
    std::cout << "  cameras " << count << "\n";
    for (int index = 0; index < count; ++index) {
        CameraInfo info;
        if (!manager.getCameraInfo(static_cast<unsigned>(index), info)) {
            std::cout << "  camera " << index << " without information\n";
            continue;
        }
        std::cout << "  camera " << index << " id \"" << info.id << "\" name \"" << info.name << "\" provider \""
                  << info.provider << "\"\n";
        std::cout << "    formats";
        for (const auto &format : manager.getSupportedFormats(info.id))
            std::cout << " " << toString(format.format);
        std::cout << "\n";
        std::vector<CameraCapability> capabilities;
        // The formats line is already out by now, so a camera whose query fails shows formats and
        // no capabilities line, which tells it apart from one that answers with "capabilities 0".
        if (!manager.queryCapabilities(info.id, capabilities))
            continue;
        std::cout << "    capabilities " << capabilities.size() << "\n";
        for (const auto &capability : capabilities)
            std::cout << "    capability " << capability.width << "x" << capability.height << " "
                      << capability.frameRate << " fps\n";
    }
}

void listCodecs(CodecManager &manager)
{
    const auto codecs = manager.listCodecs();
    std::cout << "  codecs " << codecs.size() << "\n";
    for (const auto &codec : codecs)
        std::cout << "  codec \"" << codec.id << "\" " << (codec.encoder ? "encoder " : "decoder ")
                  << codecTypeName(codec.codecType) << (codec.hardware ? " hardware" : " software") << " instances "
                  << codec.maxInstances << "\n";
}

void printUsage(std::ostream &out)
{
    out << "usage: frameflow-probe [module folder or file]...\n"
        << "  without one, the installed modules' folder " << ModuleLoader::defaultFolder() << "\n";
}

} // namespace

// Exits with 0 when every place gave modules and nothing was refused, 1 when something failed, and
// 2 for an unknown option. Listings go to standard output and complaints to standard error, so the
// listing can be piped on its own.
int main(int argc, char **argv)
{
    std::vector<std::string> places(argv + 1, argv + argc);
    if (!places.empty() && (places.front() == "--help" || places.front() == "-h")) {
        printUsage(std::cout);
        return 0;
    }
    // Only the first argument is tested for a leading dash; later ones are taken as places. A path
    // that starts with a dash can be given first as "./-name".
    if (!places.empty() && places.front().rfind('-', 0) == 0) {
        printUsage(std::cerr);
        return 2;
    }
    if (places.empty())
        places.push_back(ModuleLoader::defaultFolder());
    int failures = 0;
    for (const auto &place : places) {
        // Each place gets a loader of its own, so each folder's modules are listed whole.
        ModuleLoader loader;
        std::vector<std::string> refused;
        if (std::filesystem::is_directory(place)) {
            // A folder can yield several refusals, a single file at most one, where an empty
            // reason means it loaded. A path that does not exist is no directory, so it goes to
            // load() too.
            refused = loader.loadFolder(place);
        } else if (auto reason = loader.load(place); !reason.empty()) {
            refused.push_back(reason);
        }
        for (const auto &reason : refused)
            std::cerr << "frameflow-probe: " << reason << "\n";
        // Refusals do not stop the listing: a folder with three loaded modules and two refused
        // ones lists the three, adds 2 here and ends in exit status 1.
        failures += static_cast<int>(refused.size());
        for (const auto &loaded : loader.modules()) {
            std::cout << "module " << loaded.path << " priority " << loaded.priority << "\n";
            // "none" stands both for a module without a camera manager and for one whose manager
            // fails to initialise; the codecs below are treated alike.
            if (auto cameras = loaded.module->getCameraManager(); cameras && cameras->init())
                listCameras(*cameras);
            else
                std::cout << "  cameras none\n";
            if (auto codecs = loaded.module->getCodecManager(); codecs && codecs->init())
                listCodecs(*codecs);
            else
                std::cout << "  codecs none\n";
        }
        // A place whose modules were all refused has been reported and counted above, so only one
        // that gave neither modules nor refusals is counted here.
        if (loader.modules().empty() && refused.empty()) {
            std::cerr << "frameflow-probe: no module in " << place << "\n";
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
