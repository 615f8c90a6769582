#pragma once

#include <string>

namespace ValidatorTest {

/// The bytes of an 8-bit RGB PNG image of that size.
std::string pngImage(unsigned width, unsigned height);
/// The bytes of a baseline JPEG image of that size.
std::string jpegImage(unsigned width, unsigned height);

} // namespace ValidatorTest
