/*
 * Measures PNG images given as a file or a base64 data URL, with the whole image decoded on the
 * way, so that a damaged one fails instead of yielding a size. Both routes wrap their source in a
 * read callback that PngDecoder calls for the next bytes of the stream. The helpers' standard
 * exceptions become Common::Error in the two public readers: Internal for a path, InvalidArguments
 * for a data URL.
 */
#include "foundation/Png.h"

#include "common/DisplayText.h"
#include "foundation/Error.h"
#include "common/FileDescriptor.h"
#include "common/Log.h"
#include "foundation/PngDecoder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Common::Png {
namespace {

constexpr std::string_view dataUrlPrefix = "data:image/png;base64,";

// Maps a base64 character to its six-bit value, such as 26 for 'a' and 52 for '0'; -1 tells
// decodeBase64 to stop.
int sextetOf(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Decoding ends at the first character outside the alphabet, "=" included, so padding is optional
// and anything after a line break is dropped; leftover bits of an incomplete group that make no
// whole byte are discarded.
std::vector<unsigned char> decodeBase64(std::string_view text)
{
    std::vector<unsigned char> bytes;
    // Enough for any length without regrowing: 7 characters carry 42 bits, so 5 whole bytes, and 7
    // / 4 * 3 + 2 is 5.
    bytes.reserve(text.size() / 4 * 3 + 2);
    unsigned bits = 0;
    int bitCount = 0;
    for (const char c : text) {
        const int sextet = sextetOf(c);
        if (sextet < 0)
            break;
        bits = (bits << 6) | static_cast<unsigned>(sextet);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            bytes.push_back(static_cast<unsigned char>(bits >> bitCount));
            // Keeps just the bits not yet written out. For "TW" the sextets 19 and 22 make 1238 in
            // 12 bits: the byte is 1238 >> 4 = 77 ('M') and the low four bits, 6, wait for the
            // next character.
            bits &= (1u << bitCount) - 1;
        }
    }
    return bytes;
}

// Callers name icon files, so opening must neither wait on a pipe nor follow a link, and only a
// regular file is read; the type is judged on the opened descriptor.
Size readFile(const std::string &path)
{
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid())
        throw std::runtime_error("Couldn't open " + displayText(path) + ": " + std::strerror(errno));
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        throw std::runtime_error("Couldn't open " + displayText(path) + ": " + std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        throw std::runtime_error(displayText(path) + " is not a regular file");
    return PngDecoder([descriptor = file.get()](unsigned char *buffer, std::size_t length) {
               std::size_t got = 0;
               // A single read may return less than asked, and the decoder takes a short count for
               // the end of the data, so the buffer is filled before returning. A read error also
               // ends as a short count, because the callback must not throw through libpng.
               while (got < length) {
                   const ssize_t count = ::read(descriptor, buffer + got, length - got);
                   if (count < 0 && errno == EINTR)
                       continue;
                   if (count <= 0)
                       break;
                   got += static_cast<std::size_t>(count);
               }
               return got;
           })
        .decode();
}

Size readBytes(const std::vector<unsigned char> &bytes)
{
    std::size_t offset = 0;
    return PngDecoder([&](unsigned char *buffer, std::size_t length) {
               // Bounded by what is left: with 10 bytes remaining, a request for 16 gets 10, and
               // later requests get 0.
               const std::size_t count = std::min(length, bytes.size() - offset);
               std::memcpy(buffer, bytes.data() + offset, count);
               offset += count;
               return count;
           })
        .decode();
}

} // namespace

Size readSize(const std::string &path)
{
    try {
        return readFile(path);
    } catch (const std::exception &error) {
        // The detailed reason goes to the log only; the caller's error names just the path.
        Log(LogLevel::Error) << error.what();
        throw Common::Error(ErrorCode::Internal, "Failed to read PNG icon: " + displayText(path));
    }
}

Size readSizeFromDataUrl(const std::string &dataUrl)
{
    if (!dataUrl.starts_with(dataUrlPrefix))
        throw Common::Error(ErrorCode::InvalidArguments, "The icon has an unsupported format");
    try {
        return readBytes(decodeBase64(std::string_view(dataUrl).substr(dataUrlPrefix.size())));
    } catch (const std::exception &error) {
        throw Common::Error(ErrorCode::InvalidArguments,
                            std::string("Failed to read PNG icon from base64: ") + error.what());
    }
}

std::string sizeToString(const Size &size)
{
    return std::to_string(size.x) + "x" + std::to_string(size.y);
}

} // namespace Common::Png
