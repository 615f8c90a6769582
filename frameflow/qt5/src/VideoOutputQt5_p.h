#pragma once

#include "frameflow-qt5/VideoOutputQt5.h"

#include "VideoBuffers.h"

#include <QAbstractVideoSurface>
#include <QMutex>
#include <QPointer>
#include <QRecursiveMutex>
#include <QVideoSurfaceFormat>

#include <memory>

namespace Talvor {
namespace FrameFlow {

class VideoOutputQt5Private {
public:
    explicit VideoOutputQt5Private(VideoOutputQt5 *q);
    ~VideoOutputQt5Private();

    void setSurfaceFormat(const QSize &size, QVideoFrame::PixelFormat pixelFormat,
                          QAbstractVideoBuffer::HandleType handleType);
    static QVideoFrame::PixelFormat guessPixelFormat(const YCbCrFrame *frame);
    static QVideoFrame::PixelFormat guessPixelFormat(std::shared_ptr<GraphicBuffer> buffer);
    static QVideoFrame::PixelFormat qtPixelFormat(PixelFormat format);

    void onVideoFrame(const YCbCrFrame *frame);
    void onVideoFrame(const Frame *frame);
    void onGraphicBuffer(std::shared_ptr<GraphicBuffer> buffer);

    void _q_stop();
    void _q_renderVideoFrame(const QVideoFrame &frame);
    void _q_setVideoSurface();

    /// The texture cache, shared with the wrapping buffers, which hold it weakly.
    std::shared_ptr<TextureCacheSlot> textureCache = std::make_shared<TextureCacheSlot>();
    bool mirrored = false;
    QRect viewport;
    QRecursiveMutex surfaceLock;
    QAbstractVideoSurface *activeSurface = nullptr;
    QAbstractVideoSurface *pendingSurface = nullptr;
    /// The surface that a newly set one replaces, stopped when the new one is taken over.
    QPointer<QAbstractVideoSurface> replacedSurface;
    QVideoSurfaceFormat currentFormat;
    bool restart = false;
    bool eglDisabled = false;
    QMutex formatLock;
    VideoOutputQt5 *q;

private:
    // Format lock held.
    void setSurfaceFormatLocked(const QSize &size, QVideoFrame::PixelFormat pixelFormat,
                                QAbstractVideoBuffer::HandleType handleType);
    // Both locks held.
    void copyFrame(const YCbCrFrame *frame);
    void releaseTextureCache();
    void queueFrame(const QVideoFrame &frame);
};

} // namespace FrameFlow
} // namespace Talvor
