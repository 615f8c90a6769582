#pragma once

#include "frameflow/GraphicBuffer.h"
#include "frameflow/Types.h"

#include <QObject>
#include <QRect>
#include <QVideoFrame>

#include <memory>

class QAbstractVideoSurface;

namespace Talvor {
namespace FrameFlow {

class VideoOutputQt5Private;

/// A source of camera-stream pictures for a Qt Multimedia video surface. Producers hand it
/// frames from any thread; it copies or wraps them and feeds the surface on its own thread.
class VideoOutputQt5 : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool mirrored READ mirrored WRITE setMirrored NOTIFY mirroredChanged)
    Q_PROPERTY(QRect viewport READ viewport WRITE setViewport NOTIFY viewportChanged)
    Q_PROPERTY(QAbstractVideoSurface *videoSurface READ videoSurface WRITE setVideoSurface)

public:
    explicit VideoOutputQt5(QObject *parent = nullptr);
    ~VideoOutputQt5() override;

    bool mirrored() const;
    void setMirrored(bool mirrored);
    QRect viewport() const;
    void setViewport(const QRect &viewport);
    /// The surface frames go to; empty between `setVideoSurface` and this object's thread taking
    /// the new surface over.
    QAbstractVideoSurface *videoSurface() const;
    void setVideoSurface(QAbstractVideoSurface *surface);

    void onVideoFrame(const YCbCrFrame *frame);
    void onVideoFrame(std::shared_ptr<const YCbCrFrame> frame);
    void onVideoFrame(const Frame *frame);
    void onVideoFrame(std::shared_ptr<const Frame> frame);
    void onGraphicBuffer(std::shared_ptr<GraphicBuffer> buffer);

    /// Stops the surface: at once on this object's thread, else queued to it.
    void stop();

Q_SIGNALS:
    void mirroredChanged(bool mirror);
    void viewportChanged(QRect viewport);

private Q_SLOTS:
    void _q_stop();
    void _q_renderVideoFrame(const QVideoFrame &frame);
    void _q_setVideoSurface();

private:
    friend class VideoOutputQt5Private;
    VideoOutputQt5Private *d;
};

} // namespace FrameFlow
} // namespace Talvor
