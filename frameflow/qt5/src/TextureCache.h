#pragma once

#include "frameflow/GraphicBuffer.h"

#include <QMutex>
#include <QObject>
#include <QVector>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <memory>

namespace Talvor {
namespace FrameFlow {

/// EGL images made from native buffers, one per native handle, kept until the cache goes. Made
/// and used on the render thread with its OpenGL context current.
class TextureCache : public QObject {
public:
    explicit TextureCache(QObject *parent = nullptr);
    ~TextureCache() override;

    /// The image for the buffer's native handle, made on first use; null when none can be made.
    const void *getTextureFor(std::shared_ptr<GraphicBuffer> buffer);
    /// Looks the display and its extensions up, once.
    void initialize();
    /// Destroys every cached image.
    void clear();

    bool hasHybrisBuffers() const { return m_hybrisNativeBuffer2; }
    bool hasDmaBufImport() const { return m_dmaBufImport; }
    bool hasDmaBufModifiers() const { return m_dmaBufImportModifiers; }

private:
    struct Texture {
        void *nativeHandle = nullptr;
        EGLImageKHR image = EGL_NO_IMAGE_KHR;
    };

    EGLImageKHR createImage(const GraphicBuffer &buffer);

    QMutex m_lock;
    QVector<Texture> m_entries;
    EGLDisplay m_display = EGL_NO_DISPLAY;
    bool m_hybrisNativeBuffer2 = false;
    bool m_dmaBufImport = false;
    bool m_dmaBufImportModifiers = false;
};

} // namespace FrameFlow
} // namespace Talvor
