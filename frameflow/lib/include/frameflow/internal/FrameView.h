#pragma once

#include "frameflow/Types.h"

#include <cstdint>

namespace Talvor {
namespace FrameFlow {
namespace Internal {

/// A raw frame's planes as a YCbCr view: plane 0 is luma, plane 1 the first (or interleaved)
/// chroma plane, plane 2 the second for planar layouts. False for layouts other than YCbCr 4:2:0.
inline bool toYCbCr(const Frame &frame, YCbCrFrame &view)
{
    const auto *chroma = static_cast<const std::uint8_t *>(frame.planes[1].data);
    switch (frame.format) {
    case PixelFormat::YUV420Planar:
    case PixelFormat::I420:
        view.chromaStep = 1;
        view.cb = chroma;
        view.cr = frame.planes[2].data;
        break;
    case PixelFormat::YUV420SemiPlanar:
    case PixelFormat::NV12:
        view.chromaStep = 2;
        view.cb = chroma;
        view.cr = chroma + 1;
        break;
    case PixelFormat::NV21:
        view.chromaStep = 2;
        view.cr = chroma;
        view.cb = chroma + 1;
        break;
    default:
        return false;
    }
    view.y = frame.planes[0].data;
    view.yStride = frame.planes[0].stride;
    view.cStride = frame.planes[1].stride;
    view.width = frame.planes[0].width;
    view.height = frame.planes[0].height;
    view.timestamp = frame.timestamp;
    return true;
}

} // namespace Internal
} // namespace FrameFlow
} // namespace Talvor
