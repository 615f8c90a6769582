/*
 * Wraps graphic buffers as Qt video buffers that can be read in two ways. On the CPU path, map()
 * obtains a view from the graphic buffer and hands out pointers into it, and unmap() drops that
 * view. On the EGL path, handle() asks the texture cache in the output's shared slot for an image,
 * creating the cache on first use. Each wrapper shares ownership of its graphic buffer, so the
 * pixels outlast the producer's own reference.
 */
#include "VideoBuffers.h"

#include "TextureCache.h"

#include <QMutexLocker>
#include <QOpenGLContext>

#include <algorithm>

namespace Talvor {
namespace FrameFlow {

PlanarVideoBuffer::PlanarVideoBuffer(std::shared_ptr<GraphicBuffer> buffer, HandleType type)
    : QAbstractPlanarVideoBuffer(type)
    , m_buffer(std::move(buffer))
{
}

QAbstractVideoBuffer::MapMode PlanarVideoBuffer::mapMode() const
{
    return m_mapMode;
}

int PlanarVideoBuffer::map(MapMode mode, int *numBytes, int bytesPerLine[4], uchar *data[4])
{
    // Only one read mapping at a time is granted; 0 planes tells Qt that mapping failed.
    if (mode != ReadOnly || m_mapMode != NotMapped)
        return 0;
    m_mapMode = ReadOnly;
    m_view = m_buffer->mapYCbCr();
    if (!m_view)
        return 0;

    const YCbCrFrame &view = *m_view;
    const auto *cb = static_cast<const uchar *>(view.cb);
    const auto *cr = static_cast<const uchar *>(view.cr);
    data[0] = static_cast<uchar *>(const_cast<void *>(view.y));
    bytesPerLine[0] = view.yStride;
    // With interleaved chroma both pointers lie in one plane, which starts at the lower of them:
    // Cb for NV12, Cr for NV21.
    data[1] = const_cast<uchar *>(view.chromaStep == 1 ? cb : std::min(cb, cr));
    bytesPerLine[1] = view.cStride;
    int planes = 2;
    if (view.chromaStep == 1) {
        data[2] = const_cast<uchar *>(cr);
        bytesPerLine[2] = view.cStride;
        planes = 3;
    }
    // Chroma rows round up, so 5 luma rows have 3. For 640x480 I420 with strides 640 and 320 this
    // gives 307200 + 2 * 320 * 240 = 460800 bytes; NV12 with a chroma stride of 640 gives the same
    // through one chroma plane.
    if (numBytes)
        *numBytes = view.yStride * view.height + (planes - 1) * view.cStride * ((view.height + 1) / 2);
    return planes;
}

void PlanarVideoBuffer::unmap()
{
    m_mapMode = NotMapped;
    // Releases the view that the handed-out plane pointers lead into, so they must not be used
    // after this.
    m_view.reset();
}

RgbVideoBuffer::RgbVideoBuffer(std::shared_ptr<GraphicBuffer> buffer, HandleType type)
    : QAbstractVideoBuffer(type)
    , m_buffer(std::move(buffer))
{
}

QAbstractVideoBuffer::MapMode RgbVideoBuffer::mapMode() const
{
    return m_mapMode;
}

uchar *RgbVideoBuffer::map(MapMode mode, int *numBytes, int *bytesPerLine)
{
    // Unlike the planar map(), both output pointers are required here.
    if (mode != ReadOnly || m_mapMode != NotMapped || !numBytes || !bytesPerLine)
        return nullptr;
    m_mapMode = ReadOnly;
    m_view = m_buffer->mapFrame();
    if (!m_view)
        return nullptr;
    const FramePlane &plane = m_view->planes[0];
    *bytesPerLine = plane.stride;
    *numBytes = plane.stride * plane.height;
    return static_cast<uchar *>(const_cast<void *>(plane.data));
}

void RgbVideoBuffer::unmap()
{
    m_mapMode = NotMapped;
    m_view.reset();
}

EGLVideoBuffer::EGLVideoBuffer(std::weak_ptr<TextureCacheSlot> output)
    : m_output(std::move(output))
{
}

QVariant EGLVideoBuffer::handleFor(std::shared_ptr<GraphicBuffer> buffer) const
{
    // Locking the weak reference keeps the slot alive for the rest of the call, even if the output
    // is destroyed meanwhile.
    const std::shared_ptr<TextureCacheSlot> slot = m_output.lock();
    if (!slot)
        return QVariant::fromValue<void *>(nullptr);
    QPointer<TextureCache> cache;
    {
        QMutexLocker locker(&slot->lock);
        if (!slot->cache) {
            // Parented to the context so that it never outlives it; it lives on this thread, so
            // a release by the output (deleteLater) runs here, never inside this call.
            slot->cache = new TextureCache(QOpenGLContext::currentContext());
        }
        cache = slot->cache;
    }
    // The image is made after the slot's lock is released, so an output releasing its cache does
    // not wait for EGL work.
    return QVariant::fromValue(const_cast<void *>(cache->getTextureFor(std::move(buffer))));
}

EGLPlanarVideoBuffer::EGLPlanarVideoBuffer(std::shared_ptr<GraphicBuffer> buffer,
                                           std::weak_ptr<TextureCacheSlot> output)
    : PlanarVideoBuffer(std::move(buffer), EGLImageHandle)
    , EGLVideoBuffer(std::move(output))
{
}

QVariant EGLPlanarVideoBuffer::handle() const
{
    // Looked up on every call; repeated calls for one native handle return the cached image.
    return handleFor(m_buffer);
}

EGLRgbVideoBuffer::EGLRgbVideoBuffer(std::shared_ptr<GraphicBuffer> buffer, std::weak_ptr<TextureCacheSlot> output)
    : RgbVideoBuffer(std::move(buffer), EGLImageHandle)
    , EGLVideoBuffer(std::move(output))
{
}

QVariant EGLRgbVideoBuffer::handle() const
{
    return handleFor(m_buffer);
}

} // namespace FrameFlow
} // namespace Talvor
