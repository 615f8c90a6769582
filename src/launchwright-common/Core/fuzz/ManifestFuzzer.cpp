/*
 * Writes each input as the manifest of one fixed application, reads it back through the manifest
 * class and aborts if an invalid manifest still asks to keep media active.
 */
#include "Core/ApplicationId.h"
#include "Core/Manifest.h"

#include <QtGlobal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

// An installed package's "manifest.json" on arbitrary bytes, read from a scratch root as the runtime
// manager reads it.

namespace {

const std::filesystem::path &manifestFile()
{
    // Initialised once per process, so the inputs share one folder and overwrite one file. The
    // root variable is set here, before the first manifest is built.
    static const std::filesystem::path file = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "manifest-fuzz.XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        const std::filesystem::path folder = std::filesystem::path(pattern) / "opt/app/org.example.app/current";
        std::filesystem::create_directories(folder);
        ::setenv("LAUNCHWRIGHT_ROOTFS", pattern.c_str(), 1);
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return folder / "manifest.json";
    }();
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the manifest reads it.
    std::ofstream(manifestFile(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    const Core::Manifest manifest(Core::ApplicationId(QStringLiteral("org.example.app")));
    if (!manifest.isValid() && manifest.keepMediaActiveInBackground())
        std::abort();
    return 0;
}
