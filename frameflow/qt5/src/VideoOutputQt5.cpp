/*
 * Carries frames from producer threads to a Qt video surface. A producer's call copies the pixels
 * into a QVideoFrame, or wraps the graphic buffer for EGL, updates the surface format if the size
 * changed, and queues the frame to the output's own thread. There the surface is started or
 * restarted when needed and the frame is presented. Format and surface state are shared under two
 * locks, and code that needs both takes formatLock before surfaceLock. surfaceLock is recursive
 * because the format update takes it again while a producer's call already holds it.
 */
#include "VideoOutputQt5_p.h"

#include "frameflow/internal/FrameView.h"

#include <QDebug>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <cstring>

namespace Talvor {
namespace FrameFlow {
namespace {

// Copies `rows` rows: one block when the strides agree, else row by row, the narrower stride each.
void copyPlane(uchar *destination, int destinationStride, const void *source, int sourceStride, int rows)
{
    const auto *from = static_cast<const uchar *>(source);
    if (destinationStride == sourceStride) {
        std::memcpy(destination, from, std::size_t(sourceStride) * std::size_t(rows));
        return;
    }
    // With a destination stride of 704 and a source stride of 640, each row copies 640 bytes and
    // leaves the last 64 untouched. Taking the smaller stride keeps both sides within their rows.
    const std::size_t width = std::size_t(std::min(destinationStride, sourceStride));
    for (int row = 0; row < rows; ++row)
        std::memcpy(destination + std::size_t(row) * destinationStride, from + std::size_t(row) * sourceStride, width);
}

} // namespace

VideoOutputQt5Private::VideoOutputQt5Private(VideoOutputQt5 *q)
    : eglDisabled(qEnvironmentVariableIsSet("FRAMEFLOW_DISABLE_EGL"))
    , q(q)
{
    // Queued calls store their arguments by meta type, so QVideoFrame has to be registered before
    // queueFrame() can deliver one.
    qRegisterMetaType<QVideoFrame>();
}

VideoOutputQt5Private::~VideoOutputQt5Private()
{
    // Stops an active surface and releases the texture cache directly, on whichever thread
    // destroys the output.
    _q_stop();
}

QVideoFrame::PixelFormat VideoOutputQt5Private::qtPixelFormat(PixelFormat format)
{
    switch (format) {
    case PixelFormat::I420:
        return QVideoFrame::Format_YUV420P;
    case PixelFormat::NV12:
        return QVideoFrame::Format_NV12;
    case PixelFormat::NV21:
        return QVideoFrame::Format_NV21;
    default:
        return QVideoFrame::Format_Invalid;
    }
}

QVideoFrame::PixelFormat VideoOutputQt5Private::guessPixelFormat(const YCbCrFrame *frame)
{
    // A step of 2 means interleaved chroma, and the plane that comes first in memory tells the
    // order: Cr before Cb is NV21. Any other step is treated as three separate planes.
    if (frame->chromaStep == 2)
        return frame->cr < frame->cb ? QVideoFrame::Format_NV21 : QVideoFrame::Format_NV12;
    return QVideoFrame::Format_YUV420P;
}

QVideoFrame::PixelFormat VideoOutputQt5Private::guessPixelFormat(std::shared_ptr<GraphicBuffer> buffer)
{
    const auto value = static_cast<std::uint32_t>(buffer->pixelFormat);
    // Of the values above 255 only XRGB32 is supported. For the rest the layout is read from the
    // mapped view rather than from the declared format, and a buffer that cannot be mapped gives
    // an invalid format.
    if (value > 255) {
        if (buffer->pixelFormat == PixelFormat::XRGB32)
            return QVideoFrame::Format_RGB32;
        qCritical() << "No support for video frame format" << value;
        return QVideoFrame::Format_Invalid;
    }
    const auto view = buffer->mapYCbCr();
    return view ? guessPixelFormat(view.get()) : QVideoFrame::Format_Invalid;
}

void VideoOutputQt5Private::setSurfaceFormat(const QSize &size, QVideoFrame::PixelFormat pixelFormat,
                                             QAbstractVideoBuffer::HandleType handleType)
{
    // formatLock is not recursive, so code already holding it must call setSurfaceFormatLocked()
    // instead.
    QMutexLocker formatLocker(&formatLock);
    setSurfaceFormatLocked(size, pixelFormat, handleType);
}

void VideoOutputQt5Private::setSurfaceFormatLocked(const QSize &size, QVideoFrame::PixelFormat pixelFormat,
                                                   QAbstractVideoBuffer::HandleType handleType)
{
    // Built afresh each time, so the mirror and viewport settings have to be put back on before
    // the comparison; otherwise they would be lost with every size change.
    QVideoSurfaceFormat format(size, pixelFormat, handleType);
    if (mirrored)
        format.setProperty("mirrored", true);
    if (!viewport.isNull())
        format.setViewport(viewport);
    if (format == currentFormat)
        return;
    currentFormat = format;
    QMutexLocker surfaceLocker(&surfaceLock);
    // Only marks the restart, because this may run on a producer's thread; _q_renderVideoFrame()
    // carries it out. An inactive surface needs no mark, as it is started with the current format
    // anyway.
    if (activeSurface && activeSurface->isActive())
        restart = true;
}

void VideoOutputQt5Private::onVideoFrame(const YCbCrFrame *frame)
{
    if (!frame)
        return;
    QMutexLocker formatLocker(&formatLock);
    QMutexLocker surfaceLocker(&surfaceLock);
    // Without a surface the frame is dropped before any pixel is copied. This is also the state
    // between setVideoSurface() and the takeover.
    if (!activeSurface)
        return;
    copyFrame(frame);
}

void VideoOutputQt5Private::onVideoFrame(const Frame *frame)
{
    // The view may live on the stack because the call below copies the pixels before it returns.
    YCbCrFrame view;
    if (frame && Internal::toYCbCr(*frame, view))
        onVideoFrame(&view);
}

void VideoOutputQt5Private::copyFrame(const YCbCrFrame *frame)
{
    // A 4:2:0 picture of one row has no chroma row; Qt divides by that count when it maps the
    // frame, so such a frame is refused like one that cannot be mapped.
    if (frame->height < 2) {
        qCritical() << "Couldn't map video buffer";
        return;
    }
    const QSize size(frame->width, frame->height);
    // Only a new size renews the format; another chroma layout at the same size keeps it.
    if (!currentFormat.isValid() || currentFormat.frameSize() != size)
        setSurfaceFormatLocked(size, guessPixelFormat(frame), QAbstractVideoBuffer::NoHandle);

    const QVideoFrame::PixelFormat pixelFormat = currentFormat.pixelFormat();
    // 4:2:0 needs half as many chroma bytes as luma bytes: 640x480 with a stride of 640 takes 640
    // * 480 * 3 / 2 = 460800 bytes.
    QVideoFrame video(frame->yStride * frame->height * 3 / 2, size, frame->yStride, pixelFormat);
    if (!video.map(QAbstractVideoBuffer::WriteOnly)) {
        qCritical() << "Couldn't map video buffer";
        return;
    }
    const int chromaRows = frame->height / 2;
    copyPlane(video.bits(0), video.bytesPerLine(0), frame->y, frame->yStride, frame->height);
    switch (pixelFormat) {
    case QVideoFrame::Format_YUV420P:
        copyPlane(video.bits(2), video.bytesPerLine(2), frame->cr, frame->cStride, chromaRows);
        copyPlane(video.bits(1), video.bytesPerLine(1), frame->cb, frame->cStride, chromaRows);
        break;
    case QVideoFrame::Format_NV12:
    case QVideoFrame::Format_NV21:
        // The interleaved plane is copied whole from its lower address, which keeps the producer's
        // byte order for NV12 and NV21 alike.
        copyPlane(video.bits(1), video.bytesPerLine(1), std::min(frame->cb, frame->cr), frame->cStride, chromaRows);
        break;
    default:
        qCritical() << "Unsupported format" << pixelFormat;
        video.unmap();
        return;
    }
    // The frame was mapped for writing and must be unmapped before the surface can map it for
    // reading.
    video.unmap();
    video.setStartTime(qint64(frame->timestamp));
    queueFrame(video);
}

void VideoOutputQt5Private::onGraphicBuffer(std::shared_ptr<GraphicBuffer> buffer)
{
    if (!buffer)
        return;
    QMutexLocker formatLocker(&formatLock);
    QMutexLocker surfaceLocker(&surfaceLock);
    if (!activeSurface)
        return;

    // Buffers with a handle type are passed on without copying, unless FRAMEFLOW_DISABLE_EGL is
    // set in the environment, whatever its value.
    if (buffer->handleType != 0 && !eglDisabled) {
        QAbstractVideoBuffer *wrapper = nullptr;
        if (buffer->pixelFormat == PixelFormat::XRGB32)
            wrapper = new EGLRgbVideoBuffer(buffer, textureCache);
        else
            wrapper = new EGLPlanarVideoBuffer(buffer, textureCache);
        const QSize size(buffer->width, buffer->height);
        // If the format guess fails, currentFormat becomes invalid; the render step then drops the
        // frame, and the next buffer guesses again.
        if (!currentFormat.isValid() || currentFormat.frameSize() != size)
            setSurfaceFormatLocked(size, guessPixelFormat(buffer), QAbstractVideoBuffer::EGLImageHandle);
        // The QVideoFrame takes ownership of the wrapper, which in turn keeps the graphic buffer
        // alive until the last copy of the frame is gone.
        QVideoFrame video(wrapper, size, currentFormat.pixelFormat());
        video.setStartTime(buffer->timestamp);
        queueFrame(video);
        return;
    }

    // Fallback through the CPU; the view has to stay alive until copyFrame() has read from it.
    const auto view = buffer->mapYCbCr();
    if (view)
        copyFrame(view.get());
}

void VideoOutputQt5Private::queueFrame(const QVideoFrame &frame)
{
    // Called by name and always queued, even on the output's own thread, so the surface is never
    // presented to from inside a producer's call.
    QMetaObject::invokeMethod(q, "_q_renderVideoFrame", Qt::QueuedConnection, Q_ARG(QVideoFrame, frame));
}

void VideoOutputQt5Private::releaseTextureCache()
{
    QMutexLocker locker(&textureCache->lock);
    // The cache belongs to the render thread, so deleteLater() leaves its destruction to that
    // thread's event loop. Clearing the pointer under the slot's lock makes the next handleFor()
    // create a new cache.
    if (textureCache->cache)
        textureCache->cache->deleteLater();
    textureCache->cache.clear();
}

void VideoOutputQt5Private::_q_renderVideoFrame(const QVideoFrame &frame)
{
    QMutexLocker formatLocker(&formatLock);
    QMutexLocker surfaceLocker(&surfaceLock);
    // Frames can still be queued when the output stops or changes surface. _q_stop() leaves
    // currentFormat invalid, so they are dropped here until a producer sets a format again.
    if (!activeSurface || !frame.isValid() || !currentFormat.isValid())
        return;
    // A running surface is stopped so that the block below can start it with the new format. The
    // images made for the old run are released with it.
    if (restart) {
        restart = false;
        if (activeSurface->isActive()) {
            activeSurface->stop();
            releaseTextureCache();
        }
    }
    if (!activeSurface->isActive()) {
        if (!activeSurface->isFormatSupported(currentFormat)) {
            qWarning() << "Format" << currentFormat << "is not supported by surface";
            return;
        }
        if (!activeSurface->start(currentFormat)) {
            qWarning() << "Failed to start video surface" << currentFormat;
            return;
        }
    }
    if (activeSurface->isActive())
        activeSurface->present(frame);
}

void VideoOutputQt5Private::_q_stop()
{
    QMutexLocker formatLocker(&formatLock);
    QMutexLocker surfaceLocker(&surfaceLock);
    if (activeSurface && activeSurface->isActive())
        activeSurface->stop();
    releaseTextureCache();
    // Makes the next frame set the format again, even at an unchanged size.
    currentFormat = QVideoSurfaceFormat();
}

void VideoOutputQt5Private::_q_setVideoSurface()
{
    // Runs before surfaceLock is taken here because it takes formatLock first; calling it under
    // surfaceLock would reverse the lock order. The active surface was already cleared by
    // setVideoSurface(), so this mainly resets the format and the texture cache.
    _q_stop();
    QMutexLocker surfaceLocker(&surfaceLock);
    // A replaced surface would otherwise stay started with nobody feeding it.
    if (replacedSurface && replacedSurface != pendingSurface && replacedSurface->isActive())
        replacedSurface->stop();
    replacedSurface.clear();
    activeSurface = pendingSurface;
}

VideoOutputQt5::VideoOutputQt5(QObject *parent)
    : QObject(parent)
    , d(new VideoOutputQt5Private(this))
{
}

VideoOutputQt5::~VideoOutputQt5()
{
    delete d;
}

bool VideoOutputQt5::mirrored() const
{
    QMutexLocker locker(&d->formatLock);
    return d->mirrored;
}

void VideoOutputQt5::setMirrored(bool mirrored)
{
    {
        QMutexLocker locker(&d->formatLock);
        if (d->mirrored == mirrored)
            return;
        d->mirrored = mirrored;
    }
    // Emitted with no lock held: a directly connected slot that calls mirrored() would otherwise
    // deadlock on formatLock.
    Q_EMIT mirroredChanged(mirrored);
    QMutexLocker formatLocker(&d->formatLock);
    QMutexLocker surfaceLocker(&d->surfaceLock);
    // Changes the current format in place, so the setting takes effect at the same frame size; a
    // running surface picks it up by restarting at the next frame.
    d->currentFormat.setProperty("mirrored", mirrored);
    if (d->activeSurface && d->activeSurface->isActive())
        d->restart = true;
}

QRect VideoOutputQt5::viewport() const
{
    QMutexLocker locker(&d->formatLock);
    return d->viewport;
}

void VideoOutputQt5::setViewport(const QRect &viewport)
{
    {
        QMutexLocker locker(&d->formatLock);
        if (d->viewport == viewport)
            return;
        d->viewport = viewport;
    }
    // Emitted unlocked for the same reason as mirroredChanged: a slot may read viewport() back.
    Q_EMIT viewportChanged(viewport);
    QMutexLocker formatLocker(&d->formatLock);
    QMutexLocker surfaceLocker(&d->surfaceLock);
    d->currentFormat.setViewport(viewport);
    if (d->activeSurface && d->activeSurface->isActive())
        d->restart = true;
}

QAbstractVideoSurface *VideoOutputQt5::videoSurface() const
{
    QMutexLocker locker(&d->surfaceLock);
    return d->activeSurface;
}

void VideoOutputQt5::setVideoSurface(QAbstractVideoSurface *surface)
{
    QMutexLocker locker(&d->surfaceLock);
    // A surface set earlier but not yet taken over still counts as a change.
    if (surface == d->activeSurface && d->pendingSurface == d->activeSurface)
        return;
    // Kept only when a surface is active. If A is active and B and then C are set before the
    // takeover, the second call finds no active surface, so A remains the one to stop.
    if (d->activeSurface)
        d->replacedSurface = d->activeSurface;
    d->pendingSurface = surface;
    // Cuts off producers and queued frames at once, while the switch itself waits for the output's
    // thread.
    d->activeSurface = nullptr;
    QMetaObject::invokeMethod(this, "_q_setVideoSurface", Qt::QueuedConnection);
}

void VideoOutputQt5::onVideoFrame(const YCbCrFrame *frame)
{
    d->onVideoFrame(frame);
}

void VideoOutputQt5::onVideoFrame(std::shared_ptr<const YCbCrFrame> frame)
{
    // The reference is needed only during the call, since the pixels are copied out and the
    // pointer is not kept.
    d->onVideoFrame(frame.get());
}

void VideoOutputQt5::onVideoFrame(const Frame *frame)
{
    d->onVideoFrame(frame);
}

void VideoOutputQt5::onVideoFrame(std::shared_ptr<const Frame> frame)
{
    d->onVideoFrame(frame.get());
}

void VideoOutputQt5::onGraphicBuffer(std::shared_ptr<GraphicBuffer> buffer)
{
    d->onGraphicBuffer(std::move(buffer));
}

void VideoOutputQt5::stop()
{
    // A direct call on the owning thread means the surface has stopped when this returns; from
    // another thread it stops only once the event loop gets to it.
    if (QThread::currentThread() == thread())
        d->_q_stop();
    else
        QMetaObject::invokeMethod(this, "_q_stop", Qt::QueuedConnection);
}

void VideoOutputQt5::_q_stop()
{
    d->_q_stop();
}

void VideoOutputQt5::_q_renderVideoFrame(const QVideoFrame &frame)
{
    d->_q_renderVideoFrame(frame);
}

void VideoOutputQt5::_q_setVideoSurface()
{
    d->_q_setVideoSurface();
}

} // namespace FrameFlow
} // namespace Talvor
