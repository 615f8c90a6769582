#pragma once

#include <boost/gil/point.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace Common {

/// Reads a PNG stream's pixel size and decodes its pixel data row by row, so that a damaged
/// image is refused while memory stays bounded whatever size the header claims.
class PngDecoder {
public:
    /// Fills the buffer with the next bytes of the stream; returns how many it wrote (fewer at the end).
    /// It runs inside libpng and must not throw.
    using ReadFunction = std::function<std::size_t(unsigned char *buffer, std::size_t length)>;

    /// Largest width and height accepted. Icons are far smaller; a header claiming more is refused
    /// before any pixel is decoded.
    static constexpr std::int64_t maxEdge = 4096;

    explicit PngDecoder(ReadFunction read);

    /// Returns width (x) and height (y). Throws std::runtime_error with the reason the stream is
    /// no readable PNG.
    boost::gil::point_t decode() const;

private:
    ReadFunction m_read;
};

} // namespace Common
