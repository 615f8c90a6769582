#include "foundation/PngDecoder.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace Common {
namespace {

// Without transformations a row holds at most eight bytes per pixel (RGBA, 16 bits a sample).
constexpr std::size_t rowCapacity = PngDecoder::maxEdge * 8;

// libpng reports failures with longjmp, which must skip no C++ destructor: the session is created
// above the frame that calls setjmp, and only plain data changes below it.
struct Session {
    explicit Session(const PngDecoder::ReadFunction &readFunction)
        : read(&readFunction)
    {
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    ~Session() { png_destroy_read_struct(&png, &info, nullptr); }

    const PngDecoder::ReadFunction *read;
    png_structp png = nullptr;
    png_infop info = nullptr;
    char reason[256] = {};
};

void onError(png_structp png, png_const_charp text)
{
    auto *session = static_cast<Session *>(png_get_error_ptr(png));
    std::snprintf(session->reason, sizeof session->reason, "%s", text);
    png_longjmp(png, 1);
}

// Warnings are findings libpng recovers from (bad ancillary chunks, extra data after the pixels);
// they do not make an icon unusable.
void onWarning(png_structp, png_const_charp)
{
}

void onRead(png_structp png, png_bytep data, std::size_t length)
{
    const auto *session = static_cast<const Session *>(png_get_io_ptr(png));
    if ((*session->read)(data, length) != length)
        png_error(png, "Unexpected end of PNG data");
}

bool decodeRows(Session &session, png_bytep row, png_uint_32 &width, png_uint_32 &height)
{
    if (setjmp(png_jmpbuf(session.png)))
        return false;
    png_set_read_fn(session.png, &session, onRead);
    // Size and pixels need only the critical chunks; skipping the rest keeps compressed text and
    // colour profiles from costing memory.
    png_set_keep_unknown_chunks(session.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(session.png, session.info);
    width = png_get_image_width(session.png, session.info);
    height = png_get_image_height(session.png, session.info);
    if (width > PngDecoder::maxEdge || height > PngDecoder::maxEdge) {
        std::snprintf(session.reason, sizeof session.reason, "PNG image of %ux%u pixels is larger than %lldx%lld",
                      static_cast<unsigned>(width), static_cast<unsigned>(height),
                      static_cast<long long>(PngDecoder::maxEdge), static_cast<long long>(PngDecoder::maxEdge));
        return false;
    }
    const int passes = png_set_interlace_handling(session.png);
    png_read_update_info(session.png, session.info);
    if (png_get_rowbytes(session.png, session.info) > rowCapacity)
        png_error(session.png, "PNG row is longer than expected");
    // Every row of every pass goes through the same buffer: the pixels are only checked, not kept.
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(session.png, row, nullptr);
    }
    png_read_end(session.png, nullptr);
    return true;
}

} // namespace

PngDecoder::PngDecoder(ReadFunction read)
    : m_read(std::move(read))
{
}

boost::gil::point_t PngDecoder::decode() const
{
    std::vector<png_byte> row(rowCapacity);
    Session session(m_read);
    session.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &session, onError, onWarning);
    if (session.png)
        session.info = png_create_info_struct(session.png);
    if (!session.info)
        throw std::runtime_error("Couldn't create a PNG reader");
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    if (!decodeRows(session, row.data(), width, height))
        throw std::runtime_error(session.reason);
    return {width, height};
}

} // namespace Common
