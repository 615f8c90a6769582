/*
 * Generates PNG images in memory, so that tests can ask for exact dimensions without image files.
 * The encoder collects libpng's output in a string, and the data URL helper wraps that result in
 * Base64.
 */
#pragma once

#include <glib.h>
#include <png.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace TestSupport {

/// An RGB PNG image of the given size, encoded by libpng.
inline std::string pngImage(unsigned width, unsigned height)
{
    std::string bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handlers set, libpng reports a failure by jumping back here with a non-zero
    // value. A width of 0, for example, is rejected by png_set_IHDR and ends in this exception.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng could not write the test image");
    }
    png_set_write_fn(
        png, &bytes,
        [](png_structp p, png_bytep data, size_t length) {
            // libpng delivers the file in several pieces, so they are appended to the string
            // behind the io pointer.
            static_cast<std::string *>(png_get_io_ptr(p))->append(reinterpret_cast<const char *>(data), length);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // RGB at 8 bits takes 3 bytes per pixel, so a width of 2 gives a 6-byte row. The same grey row
    // is written for the full height.
    std::vector<png_byte> row(width * 3, 0x80);
    for (unsigned y = 0; y < height; ++y)
        png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

/// The image as "data:image/png;base64,…".
inline std::string pngDataUrl(unsigned width, unsigned height)
{
    const std::string image = pngImage(width, height);
    // The size is passed explicitly because PNG data contains zero bytes. The result is a
    // zero-terminated buffer that the caller must release with g_free.
    gchar *encoded = g_base64_encode(reinterpret_cast<const guchar *>(image.data()), image.size());
    std::string url = std::string("data:image/png;base64,") + encoded;
    g_free(encoded);
    return url;
}

} // namespace TestSupport
