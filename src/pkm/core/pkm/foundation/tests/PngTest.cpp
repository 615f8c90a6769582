/*
 * Checks that the dimensions of PNG icons are read correctly from files and from base64 data URLs,
 * and that damaged, oversized or foreign input is refused. Test images are encoded in memory by
 * libpng; faulty ones are made from them by cutting bytes or by rewriting a chunk with a fresh
 * checksum, so that the intended defect is the one the reader meets. A refused file gives a
 * general exception and logs the reason on stdout, while a refused data URL carries the reason in
 * the exception and logs nothing. The test for huge declared sizes runs in a child process with
 * little address space, so that its limit does not affect the other tests.
 */
#include "foundation/Png.h"
#include "foundation/Error.h"
#include "support/TempDir.h"

#include <png.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using Common::ErrorCode;
namespace Png = Common::Png;

namespace boost::gil {
// Makes gtest print sizes as "86x86" in failure messages. It must be in the namespace of point_t,
// since gtest finds it by argument-dependent lookup.
void PrintTo(const point_t &size, std::ostream *out)
{
    *out << size.x << "x" << size.y;
}
} // namespace boost::gil

namespace {

// Filled by position in the test cases, so the order of the members matters. Omitted ones keep
// their defaults: {64, 64} is an RGB image of 8 bits per channel without interlacing.
struct ImageShape {
    png_uint_32 width;
    png_uint_32 height;
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    bool interlaced = false;
};

// Samples stored per pixel. The default covers grey and palette images, where a pixel is one grey
// value or one palette index.
int channelsOf(int colorType)
{
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default:
        return 1;
    }
}

// Write callback for libpng, which calls it repeatedly with pieces of the file; the io pointer is
// the string given to png_set_write_fn.
void appendTo(png_structp png, png_bytep data, std::size_t length)
{
    static_cast<std::string *>(png_get_io_ptr(png))->append(reinterpret_cast<const char *>(data), length);
}

// Everything that outlives a libpng error jump is owned by the caller.
bool writePng(const ImageShape &shape, std::string &out, std::vector<png_byte> &row, std::vector<png_color> &palette)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // An error inside libpng jumps back to this point and skips destructors on the way, so no
    // object with a destructor may be created below. png and info are set before setjmp and not
    // changed until they are destroyed, so their values still hold after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, appendTo, nullptr);
    png_set_IHDR(png, info, shape.width, shape.height, shape.bitDepth, shape.colorType,
                 shape.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The palette has to be set before png_write_info, which writes it out; libpng refuses a
    // palette image without one.
    if (shape.colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(png, info);
    // Returns 7 for Adam7 and 1 without interlacing. With this handling on, libpng expects every
    // full row again in each pass and picks the pixels it needs.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < shape.height; ++y) {
            // The pattern depends on the position alone, so each pass gets the same rows. Byte 2
            // of row 1 is 2 * 31 + 17 = 79; larger sums wrap at 256.
            for (std::size_t i = 0; i < row.size(); ++i)
                row[i] = static_cast<png_byte>(i * 31 + y * 17);
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::string encodePng(const ImageShape &shape)
{
    std::string out;
    // Rounds the bits of a row up to whole bytes: 13 pixels of a 4-bit palette image take 52 bits,
    // and (52 + 7) / 8 gives 7 bytes.
    std::vector<png_byte> row((std::size_t(shape.width) * channelsOf(shape.colorType) * shape.bitDepth + 7) / 8);
    // One entry for each index a pixel can hold, 16 at 4 bits. The cap of 8 keeps 16-bit images,
    // which have no palette, at 256 entries.
    std::vector<png_color> palette(std::size_t(1) << std::min(shape.bitDepth, 8));
    for (std::size_t i = 0; i < palette.size(); ++i)
        palette[i] = {static_cast<png_byte>(i), static_cast<png_byte>(255 - i), 0};
    // A failed write is recorded but does not stop the test; the caller then gets whatever bytes
    // were written so far.
    EXPECT_TRUE(writePng(shape, out, row, palette)) << "libpng could not write the test image";
    return out;
}

// Encodes independently of the code under test, with padding, so that the decoder is not checked
// against its own counterpart.
std::string base64(const std::string &bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Positions past the end count as zero, which fills up the last group. The cast to uint8_t
        // matters where char is signed, as a byte such as 0x89 would otherwise spread ones over
        // the whole group.
        const auto byte = [&](std::size_t at) {
            return at < bytes.size() ? std::uint32_t(std::uint8_t(bytes[at])) : 0;
        };
        // Three bytes make 24 bits, read as four 6-bit indexes. A lone "M" (0x4D) gives 0x4D0000,
        // indexes 19 and 16, and so "TQ==".
        const std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        // One byte left over ends in "==", two bytes end in "=".
        out += i + 1 < bytes.size() ? alphabet[group >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
    }
    return out;
}

std::string dataUrl(const std::string &png)
{
    return "data:image/png;base64," + base64(png);
}

// The checksum that PNG puts after each chunk: bits are taken lowest first, the start value is all
// ones and the result is inverted. For the type "IEND" with no data it is 0xAE426082.
std::uint32_t crc32(const std::string &bytes)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char c : bytes) {
        crc ^= std::uint8_t(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

// PNG stores its integers with the highest byte first: 64 becomes 00 00 00 40.
std::string bigEndian(std::uint32_t value)
{
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

// The caller has to make sure that four bytes exist from this position; findChunk does so in its
// loop condition.
std::uint32_t readBigEndian(const std::string &bytes, std::size_t at)
{
    return std::uint32_t(std::uint8_t(bytes[at])) << 24 | std::uint32_t(std::uint8_t(bytes[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint8_t(bytes[at + 3]);
}

// The length field counts the data alone, whereas the checksum covers type and data.
std::string chunk(const std::string &type, const std::string &data)
{
    return bigEndian(std::uint32_t(data.size())) + type + data + bigEndian(crc32(type + data));
}

// A chunk takes 12 + length bytes: 4 for the length, 4 for the type, the data, and 4 for the
// checksum. Its data therefore starts at offset + 8.
struct ChunkPlace {
    std::size_t offset; ///< of the length field
    std::size_t length; ///< of the data
};

// Returns the first chunk of the type. If there is none, the test fails and the place returned is
// the end of the image with no data.
ChunkPlace findChunk(const std::string &png, const std::string &type)
{
    // The first chunk follows the 8-byte signature. IHDR at 8 has 13 bytes of data, so the next
    // chunk is at 8 + 12 + 13 = 33.
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const std::size_t length = readBigEndian(png, at);
        if (png.compare(at + 4, 4, type) == 0)
            return {at, length};
        at += 12 + length;
    }
    ADD_FAILURE() << "no " << type << " chunk";
    return {png.size(), 0};
}

// Rewrites a chunk's data and gives it a matching checksum.
std::string replaceChunk(const std::string &png, const std::string &type,
                         const std::function<std::string(std::string)> &change)
{
    // The change may return data of another length: chunk() derives length and checksum from the
    // new data, and the rest of the image is taken from behind the old chunk.
    const ChunkPlace place = findChunk(png, type);
    const std::string data = png.substr(place.offset + 8, place.length);
    return png.substr(0, place.offset) + chunk(type, change(data)) + png.substr(place.offset + 12 + place.length);
}

// IHDR starts with width and height, 4 bytes each; the remaining fields are kept. The pixel data
// stays as it was, so the image declares a size that its content does not have.
std::string withDeclaredSize(const std::string &png, std::uint32_t width, std::uint32_t height)
{
    return replaceChunk(png, "IHDR",
                        [&](std::string data) { return bigEndian(width) + bigEndian(height) + data.substr(8); });
}

std::string sample()
{
    return encodePng({64, 64});
}

// Reads a file that must be refused and returns what was logged on the way.
std::string logOfRefusedFile(const std::string &path)
{
    // gtest allows one capture of stdout at a time, so it is ended below on both paths, whether
    // the file was accepted or refused.
    testing::internal::CaptureStdout();
    try {
        Png::readSize(path);
        ADD_FAILURE() << "file accepted";
    } catch (const Common::Error &error) {
        // The exception for a file names just the path; why it was refused is found in the log
        // that is returned.
        EXPECT_EQ(error.code(), ErrorCode::Internal);
        EXPECT_EQ(std::string(error.what()), "Failed to read PNG icon: " + path);
    }
    return testing::internal::GetCapturedStdout();
}

class PngTest : public testing::Test {
protected:
    std::string writeFile(const std::string &name, const std::string &content)
    {
        return dir.write(name, content).string();
    }

    TestSupport::TempDir dir{"png-test"};
};

// Reads each image from a file and from a data URL, and both must agree with the shape it was
// encoded from. The cases go from a single 1-bit pixel to a width of 4096, the largest edge
// accepted.
TEST_F(PngTest, ReadsSizeOfEveryColourTypeDepthAndInterlacing)
{
    struct Case {
        ImageShape shape;
        const char *text;
    } cases[] = {
        {{86, 86, PNG_COLOR_TYPE_RGB_ALPHA}, "86x86"},     {{108, 128, PNG_COLOR_TYPE_RGB}, "108x128"},
        {{128, 128, PNG_COLOR_TYPE_PALETTE}, "128x128"},   {{172, 172, PNG_COLOR_TYPE_GRAY}, "172x172"},
        {{1, 1, PNG_COLOR_TYPE_GRAY, 1}, "1x1"},           {{87, 33, PNG_COLOR_TYPE_GRAY_ALPHA, 16}, "87x33"},
        {{33, 87, PNG_COLOR_TYPE_RGB_ALPHA, 16}, "33x87"}, {{13, 7, PNG_COLOR_TYPE_PALETTE, 4, true}, "13x7"},
        {{171, 3, PNG_COLOR_TYPE_RGB, 16, true}, "171x3"}, {{4096, 1, PNG_COLOR_TYPE_GRAY, 2}, "4096x1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string png = encodePng(c.shape);
        const Png::Size fromFile = Png::readSize(writeFile(std::string(c.text) + ".png", png));
        EXPECT_EQ(fromFile, Png::Size(c.shape.width, c.shape.height));
        EXPECT_EQ(Png::sizeToString(fromFile), c.text);
        EXPECT_EQ(Png::readSizeFromDataUrl(dataUrl(png)), fromFile);
    }
}

TEST_F(PngTest, RefusesWhatIsNoIntactPng)
{
    const std::string valid = sample();
    const ChunkPlace idat = findChunk(valid, "IDAT");
    // Start of the pixel data, behind the chunk's length and type.
    const std::size_t idatData = idat.offset + 8;
    // Several cases leave the header intact, so a reader that stopped after it would accept them.
    // The case with a valid checksum keeps the first two bytes of the compressed data and spoils
    // the rest, which shows up only on decompression. The JPEG bytes need their explicit length of
    // 20, because they contain zeros that would end a C string.
    struct Case {
        const char *name;
        std::string content;
    } cases[] = {
        {"cut after the header", valid.substr(0, idat.offset)},
        {"cut inside the pixel data", valid.substr(0, idatData + idat.length / 2)},
        {"cut before the end chunk", valid.substr(0, findChunk(valid, "IEND").offset)},
        {"pixel data failing its checksum",
         valid.substr(0, idatData + 10) + char(~valid[idatData + 10]) + valid.substr(idatData + 11)},
        {"broken pixel data under a valid checksum",
         replaceChunk(valid, "IDAT",
                      [](std::string data) { return data.substr(0, 2) + std::string(data.size() - 2, '\xFF'); })},
        {"zero width", withDeclaredSize(valid, 0, 64)},
        {"JPEG image", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20)},
        {"text", "an icon, honestly\n"},
        {"empty", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeFile("icon.png", c.content);
        EXPECT_TRUE(logOfRefusedFile(path).starts_with("[E] "));

        // The same bytes as a data URL fail with another code than the file, and this path must
        // not write to the log.
        testing::internal::CaptureStdout();
        try {
            Png::readSizeFromDataUrl(dataUrl(c.content));
            ADD_FAILURE() << "data URL accepted";
        } catch (const Common::Error &error) {
            EXPECT_EQ(error.code(), ErrorCode::InvalidArguments);
            EXPECT_TRUE(std::string(error.what()).starts_with("Failed to read PNG icon from base64: ")) << error.what();
            // Something has to follow the prefix, so that the caller learns the reason.
            EXPECT_GT(std::string(error.what()).size(), std::string("Failed to read PNG icon from base64: ").size());
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

// The system's own error text has to reach the log, not merely the fact that opening failed.
TEST_F(PngTest, MissingFileLogsTheReason)
{
    const std::string path = (dir / "absent.png").string();
    EXPECT_EQ(logOfRefusedFile(path), "[E] Couldn't open " + path + ": No such file or directory\n");
}

// Opening a FIFO for reading normally waits until someone opens it for writing, which would hang
// the caller.
TEST_F(PngTest, FifoLinkOrDirectoryIsRefusedAtOnceWithoutWaitingForAWriter)
{
    // The link points to a valid icon, so it can be refused only for being a link.
    const std::string icon = writeFile("icon.png", encodePng({8, 8, PNG_COLOR_TYPE_RGB}));
    const std::string fifo = (dir / "fifo.png").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = (dir / "link.png").string();
    ASSERT_EQ(::symlink(icon.c_str(), link.c_str()), 0);
    // The text expected for the link is that of ELOOP, which open reports when it is told not to
    // follow symbolic links.
    struct Case {
        std::string path;
        std::string log;
    } cases[] = {
        {fifo, "[E] " + fifo + " is not a regular file\n"},
        {dir.path().string(), "[E] " + dir.path().string() + " is not a regular file\n"},
        {link, "[E] Couldn't open " + link + ": Too many levels of symbolic links\n"},
    };
    for (const auto &c : cases) {
        // Runs in another thread so that a blocked read can be noticed after ten seconds.
        auto refused = std::async(std::launch::async, [&] { return logOfRefusedFile(c.path); });
        // The destructor of a future from std::async waits for its thread, so leaving the test
        // while the reader is blocked would hang as well.
        if (refused.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Unblock a reader stuck on the pipe, so that the failure is reported rather than hung.
            std::ofstream(fifo) << "x";
            FAIL() << "reading " << c.path << " blocked";
        }
        EXPECT_EQ(refused.get(), c.log);
    }
}

// The limit of 4096 is inclusive and holds for width and height separately; 4097x1 is refused
// although it has few pixels. One bit per pixel keeps even the largest image at 512 bytes a row, 2
// MiB unpacked.
TEST_F(PngTest, EdgesAboveTheLimitAreRefused)
{
    struct Case {
        png_uint_32 width;
        png_uint_32 height;
        bool accepted;
    } cases[] = {{4096, 4096, true}, {4097, 1, false}, {1, 4097, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::string path = writeFile("edge.png", encodePng({c.width, c.height, PNG_COLOR_TYPE_GRAY, 1}));
        testing::internal::CaptureStdout();
        try {
            EXPECT_EQ(Png::readSize(path), Png::Size(c.width, c.height));
            EXPECT_TRUE(c.accepted);
        } catch (const Common::Error &) {
            EXPECT_FALSE(c.accepted);
        }
        // Checks the reason as well: a refused image must name the limit, and an accepted one must
        // not.
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(log.find("is larger than 4096x4096") != std::string::npos, !c.accepted) << log;
    }
}

// The first number in statm is the size of the address space in pages: 25600 pages of 4096 bytes
// are 100 MiB.
std::size_t addressSpaceInUse()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Runs in a child process whose address space may grow by 64 MiB only. The refusal must come from
// the size check: a reader that tried to allocate the image would fail too, but for want of memory.
[[noreturn]] void readUnderAddressLimit(const std::string &path, const std::string &url)
{
    // Counted from the present use, since the child starts with the mappings of the test program.
    // The hard limit is lowered too, so it cannot be raised again by an unprivileged process.
    const rlim_t limit = addressSpaceInUse() + (64u << 20);
    const rlimit bound{limit, limit};
    setrlimit(RLIMIT_AS, &bound);
    // Collects one bit per failed check and becomes the exit code: 1 for the file, 2 for the data
    // URL, 3 for both.
    int outcome = 0;
    // Takes the reason from the returned text or from the exception. A failed allocation also ends
    // up here as an exception, but its text does not name the size limit and so counts as a
    // failure.
    const auto expectSizeRefusal = [&](const char *what, int bit, const std::function<std::string()> &read) {
        std::string reason;
        try {
            reason = read();
        } catch (const std::exception &error) {
            reason = error.what();
        }
        if (reason.find("is larger than 4096x4096") == std::string::npos) {
            std::fprintf(stderr, "%s: %s\n", what, reason.c_str());
            outcome |= bit;
        }
    };
    // For a file the reason is in the log, so the exception is dropped and the captured output
    // returned.
    expectSizeRefusal("file", 1, [&] {
        testing::internal::CaptureStdout();
        try {
            Png::readSize(path);
        } catch (const Common::Error &) {
        }
        return testing::internal::GetCapturedStdout();
    });
    expectSizeRefusal("data URL", 2, [&] {
        Png::readSizeFromDataUrl(url);
        // Reached if the URL was not refused; the text lacks the expected reason and sets the bit.
        return std::string("accepted");
    });
    // _exit neither flushes stdio buffers nor runs exit handlers and static destructors, so the
    // messages have to be written out first.
    std::fflush(stderr);
    _exit(outcome);
}

TEST_F(PngTest, HugeDeclaredSizeIsRefusedQuicklyInBoundedMemory)
{
    // At 8 bytes per pixel, 30000 x 30000 pixels would need 7.2 GB, against the 64 MiB that the
    // child may add. The file itself stays below 1 KiB.
    const std::string bomb = withDeclaredSize(encodePng({8, 8, PNG_COLOR_TYPE_RGB_ALPHA, 16}), 30000, 30000);
    ASSERT_LT(bomb.size(), 1024u);
    const std::string path = writeFile("bomb.png", bomb);
    const std::string url = dataUrl(bomb);
    const auto start = std::chrono::steady_clock::now();
    // The pattern demands an empty stderr in addition to exit code 0, and a mismatch shows the
    // child's message in the test output.
    EXPECT_EXIT(readUnderAddressLimit(path, url), testing::ExitedWithCode(0), "^$");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// The payload is a valid image, so the prefix alone can cause the refusal. Upper case, a leading
// blank and a missing ";base64" all count as another format, reported with its own message instead
// of the one for unreadable images.
TEST_F(PngTest, DataUrlNeedsTheExactPngPrefix)
{
    const std::string payload = base64(sample());
    const std::string cases[] = {
        "",
        "data:image/png;base64",
        "data:image/jpeg;base64," + payload,
        "DATA:image/png;base64," + payload,
        "data:image/PNG;base64," + payload,
        "data:image/png," + payload,
        " data:image/png;base64," + payload,
    };
    for (const auto &url : cases) {
        // Cut to 30 characters, which shows the prefix without the long payload.
        SCOPED_TRACE(url.substr(0, 30));
        try {
            Png::readSizeFromDataUrl(url);
            ADD_FAILURE() << "accepted";
        } catch (const Common::Error &error) {
            EXPECT_EQ(error.code(), ErrorCode::InvalidArguments);
            EXPECT_EQ(std::string(error.what()), "The icon has an unsupported format");
        }
    }
}

// Each stop is put in the middle of a valid payload. A decoder that skipped such characters would
// get the whole image and accept it; one that ends there sees a truncated image.
TEST_F(PngTest, Base64EndsAtTheFirstCharacterOutsideTheAlphabet)
{
    const std::string payload = base64(sample());
    const std::size_t middle = payload.size() / 2;
    for (const std::string stop : {"\n", "\r\n", " ", "=", "-", "%"}) {
        SCOPED_TRACE(stop);
        try {
            Png::readSizeFromDataUrl("data:image/png;base64," + payload.substr(0, middle) + stop +
                                     payload.substr(middle));
            ADD_FAILURE() << "accepted";
        } catch (const Common::Error &error) {
            EXPECT_TRUE(std::string(error.what()).starts_with("Failed to read PNG icon from base64: ")) << error.what();
        }
    }
}

TEST_F(PngTest, Base64PaddingIsOptional)
{
    // Images whose byte counts leave one and two bytes in the last group, so the text ends in "=="
    // and "=": the bytes of the incomplete group hold the end chunk's checksum.
    std::vector<std::string> ends;
    // Tries widths until both kinds of padding have turned up, as the size of the compressed data
    // cannot be told in advance.
    for (png_uint_32 width = 1; ends.size() < 2 && width < 64; ++width) {
        const std::string png = encodePng({width, 5});
        const std::string text = base64(png);
        // Everything from the first '=' on, or an empty string if the text has none.
        const std::string padding = text.substr(text.find('=') == std::string::npos ? text.size() : text.find('='));
        // Passes over images that need no padding and kinds that were already tested.
        if (padding.empty() || std::find(ends.begin(), ends.end(), padding) != ends.end())
            continue;
        ends.push_back(padding);
        SCOPED_TRACE(padding);
        const std::string unpadded = text.substr(0, text.size() - padding.size());
        EXPECT_EQ(Png::readSizeFromDataUrl("data:image/png;base64," + text), Png::Size(width, 5));
        EXPECT_EQ(Png::readSizeFromDataUrl("data:image/png;base64," + unpadded), Png::Size(width, 5));
    }
    // Without this the test would pass even if the loop had run out of widths before finding both
    // kinds.
    EXPECT_EQ(ends.size(), 2u);
}

} // namespace
