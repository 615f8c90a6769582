/*
 * Generates plain grey images in memory for tests that need real PNG or JPEG data of a given size.
 * Both functions fill their pixels with one value, since only format and dimensions matter, and
 * return the encoded bytes as a string.
 */
#include "validator/tests/Images.h"

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <memory>
#include <png.h>
#include <stdexcept>
#include <vector>

namespace ValidatorTest {

std::string pngImage(unsigned width, unsigned height)
{
    // libpng's simplified interface requires a zeroed structure with its version set before use.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    const std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image), 0x7f);
    png_alloc_size_t size = 0;
    // With a null buffer libpng only computes the size needed, which the second call then uses to
    // fill the string.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr))
        throw std::runtime_error("cannot size the PNG image");
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr))
        throw std::runtime_error(std::string("cannot write the PNG image: ") + image.message);
    // The second call stores the number of bytes written in `size`, so the string is cut to that.
    bytes.resize(size);
    return bytes;
}

std::string jpegImage(unsigned width, unsigned height)
{
    jpeg_compress_struct jpeg{};
    jpeg_error_mgr errors{};
    jpeg.err = jpeg_std_error(&errors);
    jpeg_create_compress(&jpeg);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and may replace this buffer while compressing; pointer and size are final
    // only after jpeg_finish_compress, and the caller has to free the memory.
    jpeg_mem_dest(&jpeg, &buffer, &size);
    jpeg.image_width = width;
    jpeg.image_height = height;
    jpeg.input_components = 3;
    jpeg.in_color_space = JCS_RGB;
    jpeg_set_defaults(&jpeg);
    jpeg_start_compress(&jpeg, TRUE);
    // One row of width times three samples is enough, as it is written again for each scanline.
    std::vector<JSAMPLE> row(width * 3, 0x7f);
    JSAMPROW rows[] = {row.data()};
    while (jpeg.next_scanline < jpeg.image_height)
        jpeg_write_scanlines(&jpeg, rows, 1);
    jpeg_finish_compress(&jpeg);
    jpeg_destroy_compress(&jpeg);
    // Takes over the buffer before the string is built, so it is freed even if that allocation
    // throws.
    const std::unique_ptr<unsigned char, decltype(&std::free)> owned(buffer, &std::free);
    return std::string(reinterpret_cast<const char *>(buffer), size);
}

} // namespace ValidatorTest
