/*
 * Turns each fuzz input into a scratch PNG file and a base64 data URL, has Common::Png read the
 * size from both and aborts when the two answers differ. A refusal counts as an answer, held as an
 * empty optional, so one reader refusing what the other accepts is a difference too.
 */
#include "foundation/Error.h"
#include "foundation/Png.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>

// An icon read as a file and as a data URL: both readers must accept the same bytes with the same
// size, or both refuse them.

namespace {

const std::filesystem::path &iconFile()
{
    static const std::filesystem::path path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "png-fuzz.XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        // The file reader logs why it refused a file; that is no finding.
        std::cout.rdbuf(nullptr);
        return std::filesystem::path(pattern) / "icon.png";
    }();
    return path;
}

std::string base64(const std::uint8_t *data, std::size_t size)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < size; i += 3) {
        // Missing bytes of the last group count as zero and their places become '='. The single
        // byte 0x41 gives group 0x410000, whose top two sextets are both 16, hence QQ==.
        const std::uint32_t group = static_cast<std::uint32_t>(data[i]) << 16 |
                                    (i + 1 < size ? static_cast<std::uint32_t>(data[i + 1]) << 8 : 0) |
                                    (i + 2 < size ? data[i + 2] : 0);
        text += alphabet[group >> 18 & 63];
        text += alphabet[group >> 12 & 63];
        text += i + 1 < size ? alphabet[group >> 6 & 63] : '=';
        text += i + 2 < size ? alphabet[group & 63] : '=';
    }
    return text;
}

template <typename Read>
std::optional<Common::Png::Size> sizeOrNothing(Read &&read)
{
    // Only Common::Error means a refusal; another exception leaves the fuzz target and ends the
    // run.
    try {
        return read();
    } catch (const Common::Error &) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto &path = iconFile();
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before readSize opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    const auto fromFile = sizeOrNothing([&] { return Common::Png::readSize(path.string()); });
    const auto fromUrl =
        sizeOrNothing([&] { return Common::Png::readSizeFromDataUrl("data:image/png;base64," + base64(data, size)); });
    if (fromFile != fromUrl) {
        std::fprintf(stderr, "the file reader (%s) and the data-URL reader (%s) disagree\n",
                     fromFile ? Common::Png::sizeToString(*fromFile).c_str() : "refused",
                     fromUrl ? Common::Png::sizeToString(*fromUrl).c_str() : "refused");
        std::abort();
    }
    return 0;
}
