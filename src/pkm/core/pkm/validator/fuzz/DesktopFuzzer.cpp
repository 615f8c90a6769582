#include "appcard/ManifestEntry.h"
#include "package/PackageMappings.h"
#include "validator/Config.h"
#include "validator/Desktop.h"
#include "validator/Logger.h"
#include "validator/Profile.h"
#include "validator/RpmMeta.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>

// The desktop validator with its section checks on arbitrary bytes, as the desktop file of
// package org.example.app. The first byte picks the profile and whether the package has mappings;
// the rest is the file.

namespace {

constexpr const char *kPackage = "org.example.app";

struct Workspace {
    std::filesystem::path root;
    std::filesystem::path desktopFile;
    std::array<std::shared_ptr<Validator::Config>, 8> configs;
    std::shared_ptr<Validator::RpmMeta> meta;
    std::vector<Core::PKM::Mapping> mappings;
};

void writeFile(const std::filesystem::path &path, const char *data, std::size_t size)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
}

// Made once: rule sets are only read, and a scratch extraction directory holds the executables
// that a D-Bus entry may name.
Workspace &workspace()
{
    static Workspace *made = [] {
        auto *w = new Workspace;
        std::string pattern = (std::filesystem::temp_directory_path() / "desktop-fuzz.XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        w->root = pattern;
        w->desktopFile = w->root / "usr/share/applications" / (std::string(kPackage) + ".desktop");
        for (const char *file : {"usr/bin/org.example.app", "usr/libexec/org.example.app/service",
                                 "bin/org.example.app", "libexec/service"})
            writeFile(w->root / file, "x", 1);
        for (int profile = 0; profile < 8; ++profile)
            w->configs[profile] = std::make_shared<Validator::Config>(Validator::Profile(profile));
        w->meta = std::make_shared<Validator::RpmMeta>(kPackage, "noarch", std::vector<std::string>{},
                                                       std::vector<Validator::FileInfo>{});
        w->mappings =
            Core::PKM::packageMappings(kPackage, "KEY", "org.example", "app", Core::PKM::MappingKind::Payload);
        // Findings are the validators' normal output, not the fuzzer's.
        std::cerr.rdbuf(nullptr);
        return w;
    }();
    return *made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    Workspace &w = workspace();
    const std::uint8_t choice = data[0];
    writeFile(w.desktopFile, reinterpret_cast<const char *>(data + 1), size - 1);

    auto logger = std::make_shared<Validator::Logger>();
    Validator::Desktop desktop(w.meta, w.configs[choice % 8], logger);
    desktop.setRootPath(w.root.string());
    desktop.setMappings((choice & 0x80) ? w.mappings : std::vector<Core::PKM::Mapping>{});
    const std::string packagePath = "/usr/share/applications/" + std::string(kPackage) + ".desktop";
    desktop.accepts("/usr/share/common/org.example/x", "");
    if (desktop.accepts(packagePath, w.desktopFile.string()))
        desktop.validate(packagePath, w.desktopFile.string());
    desktop.finish();

    // A file the reader takes is one the validator saw through; one it refuses is never passed on.
    const bool parsed = AppCard::ManifestEntry::fromFilename(w.desktopFile).has_value();
    if (parsed != logger->getFlag(Validator::Logger::DesktopFileSeen)) {
        std::fprintf(stderr, "desktop file seen (%d) disagrees with the reader (%d)\n",
                     logger->getFlag(Validator::Logger::DesktopFileSeen), parsed);
        std::abort();
    }
    return 0;
}
