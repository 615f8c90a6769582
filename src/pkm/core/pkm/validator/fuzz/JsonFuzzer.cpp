#include "validator/BoundedJson.h"
#include "validator/Config.h"
#include "validator/Logger.h"
#include "validator/Manifest.h"
#include "validator/Profile.h"
#include "validator/RpmMeta.h"
#include "validator/Seald.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>

// The JSON files the validators read from a package, on arbitrary bytes: the integrity-daemon
// configuration and the manifest, through the bounded reader that measures them first.

namespace {

constexpr const char *kPackage = "org.example.app";

struct Workspace {
    std::filesystem::path root;
    std::filesystem::path file;
    std::shared_ptr<Validator::Config> config;
    std::shared_ptr<Validator::RpmMeta> meta;
};

Workspace &workspace()
{
    static Workspace *made = [] {
        auto *w = new Workspace;
        std::string pattern = (std::filesystem::temp_directory_path() / "json-fuzz.XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        w->root = pattern;
        w->file = w->root / "document.json";
        // The manifest's version check reads the system's version under the root.
        std::filesystem::create_directories(w->root / "etc");
        std::ofstream(w->root / "etc/os-release") << "VERSION_ID=5.0\n";
        ::setenv("PKM_ROOT_FS", w->root.c_str(), 1);
        w->config = std::make_shared<Validator::Config>(Validator::Profile(0));
        w->meta = std::make_shared<Validator::RpmMeta>(
            kPackage, "noarch", std::vector<std::string>{},
            std::vector<Validator::FileInfo>{{0100755, "/usr/bin/org.example.app", "", "root", "root"}});
        // Findings are the validators' normal output, not the fuzzer's.
        std::cerr.rdbuf(nullptr);
        std::cout.rdbuf(nullptr);
        return w;
    }();
    return *made;
}

template <typename Checker>
void run(Workspace &w, const std::string &packagePath)
{
    auto logger = std::make_shared<Validator::Logger>();
    Checker validator(w.meta, w.config, logger);
    if (validator.accepts(packagePath, w.file.string()))
        validator.validate(packagePath, w.file.string());
    validator.finish();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Workspace &w = workspace();
    std::ofstream(w.file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    run<Validator::Seald>(w, "/etc/seald/config.d/" + std::string(kPackage) + ".json");
    run<Validator::Manifest>(w, "/manifest.json");
    return 0;
}
