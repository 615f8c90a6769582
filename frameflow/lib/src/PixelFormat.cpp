/*
 * Gives a pixel format a readable name: fixed text for the listed formats, and for the rest the
 * four characters packed in its numeric value.
 */
#include "frameflow/Types.h"

namespace Talvor {
namespace FrameFlow {

std::string toString(PixelFormat format)
{
    switch (format) {
    case PixelFormat::Invalid:
        return "Invalid";
    case PixelFormat::YUV420Planar:
        return "YUV420Planar";
    case PixelFormat::YUV420SemiPlanar:
        return "YUV420SemiPlanar";
    case PixelFormat::YCbCrFlexible:
        return "YCbCrFlexible";
    case PixelFormat::Mappable:
        return "Mappable";
    case PixelFormat::NotMappable:
        return "NotMappable";
    case PixelFormat::Raw:
        return "Raw";
    case PixelFormat::Encoded:
        return "Encoded";
    case PixelFormat::Preferred:
        return "Preferred";
    default:
        break;
    }
    const auto code = static_cast<std::uint32_t>(format);
    std::string text(4, '\0');
    // The lowest byte comes first: 0x30323449 gives 0x49, 0x34, 0x32, 0x30, which reads "I420".
    // The result has four characters even when some bytes are zero.
    for (int i = 0; i < 4; ++i)
        text[i] = static_cast<char>((code >> (8 * i)) & 0xff);
    return text;
}

} // namespace FrameFlow
} // namespace Talvor
