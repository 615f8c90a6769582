/*
 * Turns native buffer handles into EGL images and remembers them. A request first searches the
 * entries; on a miss it sets up the display and extension flags, then tries the import path that
 * matches the buffer's handle type. The extension flags decide which paths are open, so
 * initialize() has to run before createImage(). One mutex guards the entries through search,
 * creation and clearing.
 */
#include "TextureCache.h"

#include "EglFunctions.h"

#include <QByteArray>
#include <QDebug>
#include <QList>
#include <QMutexLocker>
#include <QOpenGLContext>
#include <QThread>

#include <drm_fourcc.h>
#include <gbm.h>

#include <mutex>

namespace Talvor {
namespace FrameFlow {
namespace {

// The hybris client-buffer target, which the system's EGL headers do not name.
constexpr EGLenum nativeBufferHybris = 0x3140;

// Values of GraphicBuffer::handleType that createImage() tells apart; any other value yields no
// image.
constexpr std::uint32_t hybrisHandle = 1;
constexpr std::uint32_t dmaBufHandle = 2;

// An extension entry point, looked up once for each EGL table.
template <typename Function>
Function lookUp(const char *name)
{
    // These statics exist once per Function type, not once per name. The two callers below use
    // different pointer types and so get separate slots; two names sharing one type would
    // overwrite each other's meaning.
    static std::mutex lock;
    static const EglFunctions *from = nullptr;
    static Function function = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    const EglFunctions &table = eglFunctions();
    // Comparing table addresses makes a replaced table trigger a new lookup. A null result is
    // remembered too, until the table changes.
    if (from != &table) {
        function = reinterpret_cast<Function>(table.getProcAddress(name));
        from = &table;
    }
    return function;
}

PFNEGLCREATEIMAGEKHRPROC createImageFunction()
{
    return lookUp<PFNEGLCREATEIMAGEKHRPROC>("eglCreateImageKHR");
}

PFNEGLDESTROYIMAGEKHRPROC destroyImageFunction()
{
    return lookUp<PFNEGLDESTROYIMAGEKHRPROC>("eglDestroyImageKHR");
}

} // namespace

TextureCache::TextureCache(QObject *parent)
    : QObject(parent)
{
}

TextureCache::~TextureCache()
{
    // Without a current context the images go with the context's own teardown.
    if (QOpenGLContext::currentContext())
        clear();
}

void TextureCache::initialize()
{
    // The display doubles as the "done" mark. While no display is found the flags stay false and
    // the next call tries again.
    if (m_display != EGL_NO_DISPLAY)
        return;
    if (thread() != QThread::currentThread())
        moveToThread(QThread::currentThread());
    const EglFunctions &egl = eglFunctions();
    m_display = egl.nativeDisplay();
    if (m_display == EGL_NO_DISPLAY)
        return;
    const char *extensions = egl.queryString(m_display, EGL_EXTENSIONS);
    // Names are compared whole because one is a prefix of another: a substring search for
    // EGL_EXT_image_dma_buf_import would also match EGL_EXT_image_dma_buf_import_modifiers. A null
    // extension string counts as an empty list.
    const QList<QByteArray> names = QByteArray(extensions ? extensions : "").split(' ');
    for (const QByteArray &name : names) {
        if (name == "EGL_HYBRIS_native_buffer2")
            m_hybrisNativeBuffer2 = true;
        else if (name == "EGL_EXT_image_dma_buf_import")
            m_dmaBufImport = true;
        else if (name == "EGL_EXT_image_dma_buf_import_modifiers")
            m_dmaBufImportModifiers = true;
    }
}

const void *TextureCache::getTextureFor(std::shared_ptr<GraphicBuffer> buffer)
{
    if (!buffer)
        return nullptr;
    // Held across creation as well as search, so two calls with the same handle cannot both create
    // an image. The mutex is not recursive; initialize() and createImage() must not take it.
    QMutexLocker locker(&m_lock);
    for (const Texture &texture : qAsConst(m_entries)) {
        if (texture.nativeHandle == buffer->nativeHandle)
            return texture.image;
    }
    initialize();
    const EGLImageKHR image = createImage(*buffer);
    // Failures are not kept: the next frame with this handle tries again.
    if (image == EGL_NO_IMAGE_KHR)
        return nullptr;
    m_entries.append({buffer->nativeHandle, image});
    return image;
}

EGLImageKHR TextureCache::createImage(const GraphicBuffer &buffer)
{
    const PFNEGLCREATEIMAGEKHRPROC createImage = createImageFunction();
    if (!createImage || !buffer.nativeHandle)
        return EGL_NO_IMAGE_KHR;

    if (buffer.handleType == hybrisHandle && m_hybrisNativeBuffer2) {
        // Asks EGL to keep the buffer's existing pixels when the image is made; without it their
        // content may become undefined.
        const EGLint attributes[] = {EGL_IMAGE_PRESERVED_KHR, EGL_TRUE, EGL_NONE};
        return createImage(m_display, EGL_NO_CONTEXT, nativeBufferHybris,
                           static_cast<EGLClientBuffer>(buffer.nativeHandle), attributes);
    }

    if (buffer.handleType == dmaBufHandle && m_dmaBufImport) {
        const auto *import = static_cast<const gbm_import_fd_modifier_data *>(buffer.nativeHandle);
        // The attribute list below describes plane 0 only, so the import is limited to XRGB32 in a
        // single file descriptor.
        if (buffer.pixelFormat != PixelFormat::XRGB32 || import->num_fds != 1)
            return EGL_NO_IMAGE_KHR;
        QVector<EGLint> attributes = {
            EGL_WIDTH,
            static_cast<EGLint>(import->width),
            EGL_HEIGHT,
            static_cast<EGLint>(import->height),
            EGL_LINUX_DRM_FOURCC_EXT,
            static_cast<EGLint>(import->format),
            EGL_DMA_BUF_PLANE0_FD_EXT,
            import->fds[0],
            EGL_DMA_BUF_PLANE0_OFFSET_EXT,
            import->offsets[0],
            EGL_DMA_BUF_PLANE0_PITCH_EXT,
            import->strides[0],
        };
        // The 64-bit modifier travels as two 32-bit attributes: 0x0100000000000002 gives LO
        // 0x00000002 and HI 0x01000000. DRM_FORMAT_MOD_INVALID means that no layout was stated, so
        // none is passed on.
        if (import->modifier != DRM_FORMAT_MOD_INVALID && m_dmaBufImportModifiers) {
            attributes << EGL_DMA_BUF_PLANE0_MODIFIER_LO_EXT << static_cast<EGLint>(import->modifier & 0xffffffffu)
                       << EGL_DMA_BUF_PLANE0_MODIFIER_HI_EXT << static_cast<EGLint>(import->modifier >> 32);
        }
        attributes << EGL_NONE;
        // For a dma-buf the client buffer has to be null, since the attributes alone describe the
        // source.
        const EGLImageKHR image =
            createImage(m_display, EGL_NO_CONTEXT, EGL_LINUX_DMA_BUF_EXT, nullptr, attributes.constData());
        // The error is read straight away because a later EGL call on this thread would replace
        // it.
        if (image == EGL_NO_IMAGE_KHR)
            qWarning() << "EGL error" << eglFunctions().getError();
        return image;
    }

    return EGL_NO_IMAGE_KHR;
}

// Leaves the display and extension flags in place, so the cache can fill again afterwards.
void TextureCache::clear()
{
    const PFNEGLDESTROYIMAGEKHRPROC destroyImage = destroyImageFunction();
    QMutexLocker locker(&m_lock);
    if (destroyImage) {
        for (const Texture &texture : qAsConst(m_entries))
            destroyImage(m_display, texture.image);
    }
    m_entries.clear();
}

} // namespace FrameFlow
} // namespace Talvor
