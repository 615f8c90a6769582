#pragma once

#include <boost/gil/point.hpp>

#include <string>

/// Pixel sizes of PNG icons, read from files and from data URLs.
namespace Common::Png {

/// Width (x) and height (y) in pixels.
using Size = boost::gil::point_t;

/// Reads the size of a PNG file, checking that all its pixel data decodes. Throws Common::Error
/// Internal "Failed to read PNG icon: <path>" after logging the reason.
Size readSize(const std::string &path);

/// Reads the size of a PNG given as "data:image/png;base64,…". Throws Common::Error
/// InvalidArguments for another kind of text or an unreadable image; logs nothing.
Size readSizeFromDataUrl(const std::string &dataUrl);

/// "<width>x<height>", as icon theme directories are named.
std::string sizeToString(const Size &size);

} // namespace Common::Png
