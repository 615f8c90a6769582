#pragma once

#include "TextureCache.h"
#include "frameflow/GraphicBuffer.h"

#include <QAbstractPlanarVideoBuffer>
#include <QAbstractVideoBuffer>
#include <QMutex>
#include <QPointer>
#include <QVariant>

#include <memory>

namespace Talvor {
namespace FrameFlow {

/// The video output's reference to its texture cache, shared with the buffers that it wraps so
/// that a buffer outliving its output finds it empty instead of touching freed memory.
struct TextureCacheSlot {
    QMutex lock;
    QPointer<TextureCache> cache;
};

/// A graphic buffer's YCbCr view offered as Qt planes.
class PlanarVideoBuffer : public QAbstractPlanarVideoBuffer {
public:
    PlanarVideoBuffer(std::shared_ptr<GraphicBuffer> buffer, HandleType type = NoHandle);

    MapMode mapMode() const override;
    int map(MapMode mode, int *numBytes, int bytesPerLine[4], uchar *data[4]) override;
    void unmap() override;

protected:
    std::shared_ptr<GraphicBuffer> m_buffer;
    std::shared_ptr<const YCbCrFrame> m_view;
    MapMode m_mapMode = NotMapped;
};

/// A graphic buffer's packed pixels (plane 0 of its raw frame).
class RgbVideoBuffer : public QAbstractVideoBuffer {
public:
    RgbVideoBuffer(std::shared_ptr<GraphicBuffer> buffer, HandleType type = NoHandle);

    MapMode mapMode() const override;
    uchar *map(MapMode mode, int *numBytes, int *bytesPerLine) override;
    void unmap() override;

protected:
    std::shared_ptr<GraphicBuffer> m_buffer;
    std::shared_ptr<const Frame> m_view;
    MapMode m_mapMode = NotMapped;
};

/// Gives the renderer the EGL image of a buffer through its output's texture cache.
class EGLVideoBuffer {
public:
    explicit EGLVideoBuffer(std::weak_ptr<TextureCacheSlot> output);

    /// Render thread, OpenGL context current. An empty pointer when the output is gone or no
    /// image can be made.
    QVariant handleFor(std::shared_ptr<GraphicBuffer> buffer) const;

private:
    std::weak_ptr<TextureCacheSlot> m_output;
};

class EGLPlanarVideoBuffer : public PlanarVideoBuffer, public EGLVideoBuffer {
public:
    EGLPlanarVideoBuffer(std::shared_ptr<GraphicBuffer> buffer, std::weak_ptr<TextureCacheSlot> output);
    QVariant handle() const override;
};

class EGLRgbVideoBuffer : public RgbVideoBuffer, public EGLVideoBuffer {
public:
    EGLRgbVideoBuffer(std::shared_ptr<GraphicBuffer> buffer, std::weak_ptr<TextureCacheSlot> output);
    QVariant handle() const override;
};

} // namespace FrameFlow
} // namespace Talvor
