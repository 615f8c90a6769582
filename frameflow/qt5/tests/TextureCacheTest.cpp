/*
 * Tests the cache of EGL images and the Qt video buffers that use it against a fake EGL driver.
 * The fixture installs a table of fake functions, through which the cache reads extensions and
 * makes images; the tests then compare what the driver recorded. That record is one static object,
 * so it is reset before each fixture test. The last test uses no EGL and checks how planar and RGB
 * views are mapped into plane pointers, strides and byte counts.
 */
#include "TextureCache.h"
#include "EglFunctions.h"
#include "VideoBuffers.h"
#include "VideoOutputQt5_p.h"

#include <QAbstractVideoSurface>
#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>

#include "TestBuffer.h"
#include "support/qt/SpinUntil.h"
#include <drm_fourcc.h>
#include <gbm.h>

#include <gmock/gmock.h>

#include <cstring>
#include <vector>

using namespace Talvor::FrameFlow;
using testing::ElementsAre;

namespace {

// An EGL driver that records what it is asked to make.
struct FakeEgl {
    // One request for an image. The attributes are kept without the closing EGL_NONE.
    struct Creation {
        EGLenum target = 0;
        EGLClientBuffer buffer = nullptr;
        std::vector<EGLint> attributes;
    };

    // The entry points are plain function pointers with no argument for user data, so they can
    // find the record only through a static object.
    static FakeEgl &get()
    {
        static FakeEgl fake;
        return fake;
    }
    void reset()
    {
        // The double space after the second name yields an empty word when the list is split at
        // single spaces, which a reader of the list has to cope with.
        extensions = "EGL_KHR_image_base EGL_HYBRIS_native_buffer2  EGL_EXT_image_dma_buf_import "
                     "EGL_EXT_image_dma_buf_import_modifiers";
        creations.clear();
        destroyed.clear();
        failCreation = false;
        // Starts above zero because EGL_NO_IMAGE_KHR is null: an image numbered 0 would look like
        // a failure.
        nextImage = 0x1000;
    }

    static EGLImageKHR EGLAPIENTRY createImage(EGLDisplay display, EGLContext context, EGLenum target,
                                               EGLClientBuffer buffer, const EGLint *attributes)
    {
        FakeEgl &fake = get();
        EXPECT_EQ(display, fakeDisplay());
        EXPECT_EQ(context, EGL_NO_CONTEXT);
        Creation creation{target, buffer, {}};
        // Accepts a null list as an empty one. The walk goes value by value and not in pairs, so
        // test data must not contain a value equal to EGL_NONE, which would end the record early.
        for (const EGLint *at = attributes; at && *at != EGL_NONE; ++at)
            creation.attributes.push_back(*at);
        // Recorded before the failure is decided, so failed attempts count as well.
        // FailedImportsAreLoggedAndTriedAgain relies on this when it expects two creations for one
        // image.
        fake.creations.push_back(creation);
        if (fake.failCreation)
            return EGL_NO_IMAGE_KHR;
        return reinterpret_cast<EGLImageKHR>(fake.nextImage++);
    }
    static EGLBoolean EGLAPIENTRY destroyImage(EGLDisplay display, EGLImageKHR image)
    {
        EXPECT_EQ(display, fakeDisplay());
        get().destroyed.push_back(image);
        return EGL_TRUE;
    }
    // Resolves just the two image functions; for another name it returns null, as for a function
    // the driver lacks.
    static __eglMustCastToProperFunctionPointerType getProcAddress(const char *name)
    {
        if (std::strcmp(name, "eglCreateImageKHR") == 0)
            return reinterpret_cast<__eglMustCastToProperFunctionPointerType>(createImage);
        if (std::strcmp(name, "eglDestroyImageKHR") == 0)
            return reinterpret_cast<__eglMustCastToProperFunctionPointerType>(destroyImage);
        return nullptr;
    }
    static const char *queryString(EGLDisplay display, EGLint name)
    {
        EXPECT_EQ(display, fakeDisplay());
        EXPECT_EQ(name, EGL_EXTENSIONS);
        // The pointer refers to the string's own memory, so it holds only until a test assigns
        // extensions again.
        return get().extensions.c_str();
    }
    // A fixed code, which lets a test predict the exact text of the logged error.
    static EGLint getError() { return EGL_BAD_ALLOC; }
    // A marker that is compared and never dereferenced. The fake functions check it to show that
    // the display from the table is the one passed on.
    static EGLDisplay fakeDisplay() { return reinterpret_cast<EGLDisplay>(0x5a5a); }

    std::string extensions;
    std::vector<Creation> creations;
    std::vector<EGLImageKHR> destroyed;
    bool failCreation = false;
    std::uintptr_t nextImage = 0x1000;
};

// The entries are matched to the members of EglFunctions by position, so their order must follow
// that struct. The table has static storage, as setEglFunctions is given its address.
const EglFunctions fakeTable = {FakeEgl::getProcAddress, FakeEgl::queryString, FakeEgl::getError, FakeEgl::fakeDisplay};

// Collects messages by replacing Qt's process-wide handler and puts the previous one back at the
// end. The list is static because the handler is a plain function, so two logs alive at once would
// share it. It is filled without a lock, so the messages must come from the test's own thread.
class WarningLog {
public:
    WarningLog() { m_previous = qInstallMessageHandler(record); }
    ~WarningLog()
    {
        qInstallMessageHandler(m_previous);
        lines().clear();
    }
    static QStringList &lines()
    {
        static QStringList list;
        return list;
    }

private:
    static void record(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        // Keeps every type but debug and info, so critical messages also break a test that expects
        // silence.
        if (type != QtDebugMsg && type != QtInfoMsg)
            lines().append(message);
    }
    QtMessageHandler m_previous = nullptr;
};

// Puts the fake driver in place for each test and withdraws it afterwards. The record is reset
// before the table is installed, so nothing from an earlier test is seen. Helpers build buffers of
// the two native kinds, with handleType 1 for hybris and 2 for dma-buf.
class EglTest : public testing::Test {
protected:
    void SetUp() override
    {
        FakeEgl::get().reset();
        setEglFunctions(&fakeTable);
    }
    void TearDown() override { setEglFunctions(nullptr); }

    // A dma-buf buffer in one plane, described as libgbm's import data.
    std::shared_ptr<TestBuffer> dmaBuf(std::uint64_t modifier)
    {
        import = {};
        import.width = 640;
        import.height = 480;
        import.format = DRM_FORMAT_XRGB8888;
        import.num_fds = 1;
        import.fds[0] = 17;
        import.strides[0] = 2560;
        import.offsets[0] = 64;
        import.modifier = modifier;
        auto buffer = std::make_shared<TestBuffer>();
        buffer->width = 640;
        buffer->height = 480;
        buffer->pixelFormat = PixelFormat::XRGB32;
        buffer->handleType = 2;
        // Each buffer made here points at the same member, so a further call to dmaBuf() rewrites
        // what earlier buffers describe. It also gives them all the same native handle.
        buffer->nativeHandle = &import;
        return buffer;
    }
    // The handle serves as an identity: tests pass the address of a local int. Pixel format and
    // size keep their defaults unless the test sets them.
    std::shared_ptr<TestBuffer> hybris(void *handle)
    {
        auto buffer = std::make_shared<TestBuffer>();
        buffer->handleType = 1;
        buffer->nativeHandle = handle;
        return buffer;
    }

    FakeEgl &egl = FakeEgl::get();
    gbm_import_fd_modifier_data import = {};
};

// Every call to hybris() makes a new buffer object, so the equal image for the second request
// shows that the native handle is the key and not the buffer. Three requests for two handles give
// two creations.
TEST_F(EglTest, OneImagePerNativeHandle)
{
    TextureCache cache;
    int first = 0, second = 0;
    const void *image = cache.getTextureFor(hybris(&first));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(cache.getTextureFor(hybris(&first)), image);
    EXPECT_NE(cache.getTextureFor(hybris(&second)), image);
    ASSERT_EQ(egl.creations.size(), 2u);
    EXPECT_EQ(egl.creations[0].target, EGLenum(0x3140));
    EXPECT_EQ(egl.creations[0].buffer, &first);
    EXPECT_THAT(egl.creations[0].attributes, ElementsAre(EGL_IMAGE_PRESERVED_KHR, EGL_TRUE));

    cache.clear();
    EXPECT_EQ(egl.destroyed.size(), 2u);
    // This also fixes the order: the image made first is destroyed first.
    EXPECT_EQ(egl.destroyed[0], image);
    // Cleared entries are made anew.
    cache.getTextureFor(hybris(&first));
    EXPECT_EQ(egl.creations.size(), 3u);
}

// Each name in the list begins with the name of an extension that is not there, so a search for a
// prefix or substring would wrongly set the last two flags.
TEST_F(EglTest, ReadsExtensionsAsWholeNames)
{
    egl.extensions = "EGL_EXT_image_dma_buf_import_modifiers EGL_HYBRIS_native_buffer2x";
    TextureCache cache;
    cache.initialize();
    EXPECT_TRUE(cache.hasDmaBufModifiers());
    EXPECT_FALSE(cache.hasDmaBufImport());
    EXPECT_FALSE(cache.hasHybrisBuffers());
}

// Compares the whole attribute list, so a changed order, a surplus modifier or a missing one
// fails. The modifier may appear only if it is valid and the driver lists the modifiers extension.
TEST_F(EglTest, DmaBufAttributesComeInOrderWithTheModifierOnlyWhenUsable)
{
    const std::vector<EGLint> plain = {EGL_WIDTH,
                                       640,
                                       EGL_HEIGHT,
                                       480,
                                       EGL_LINUX_DRM_FOURCC_EXT,
                                       EGLint(DRM_FORMAT_XRGB8888),
                                       EGL_DMA_BUF_PLANE0_FD_EXT,
                                       17,
                                       EGL_DMA_BUF_PLANE0_OFFSET_EXT,
                                       64,
                                       EGL_DMA_BUF_PLANE0_PITCH_EXT,
                                       2560};
    std::vector<EGLint> withModifier = plain;
    // The 64-bit modifier 0x0100000000000002 goes in as two 32-bit halves, low first: 0x00000002,
    // then 0x01000000.
    withModifier.insert(withModifier.end(), {EGL_DMA_BUF_PLANE0_MODIFIER_LO_EXT, 0x00000002,
                                             EGL_DMA_BUF_PLANE0_MODIFIER_HI_EXT, 0x01000000});
    const struct {
        const char *name;
        std::uint64_t modifier;
        bool modifierExtension;
        std::vector<EGLint> expected;
    } cases[] = {
        {"invalid modifier", DRM_FORMAT_MOD_INVALID, true, plain},
        {"modifier", 0x0100000000000002ull, true, withModifier},
        {"modifier without the extension", 0x0100000000000002ull, false, plain},
    };
    for (const auto &c : cases) {
        // Restores the full extension list and empties the record, so that each case counts its
        // creations from zero. It has to come before the list is narrowed and the cache is made.
        egl.reset();
        if (!c.modifierExtension)
            egl.extensions = "EGL_EXT_image_dma_buf_import";
        TextureCache cache;
        EXPECT_NE(cache.getTextureFor(dmaBuf(c.modifier)), nullptr) << c.name;
        ASSERT_EQ(egl.creations.size(), 1u) << c.name;
        EXPECT_EQ(egl.creations[0].target, EGLenum(EGL_LINUX_DMA_BUF_EXT)) << c.name;
        EXPECT_EQ(egl.creations[0].buffer, nullptr) << c.name;
        EXPECT_EQ(egl.creations[0].attributes, c.expected) << c.name;
    }
}

// Covers a wrong pixel format, a second plane, an unknown handle type and a missing extension. The
// empty record at the end shows that all four are turned down before the driver is asked, which is
// why no EGL error is logged either.
TEST_F(EglTest, BuffersThatCannotBeImportedGetNoImageAndNoMessage)
{
    WarningLog log;
    int handle = 0;
    {
        TextureCache cache;
        auto nv12 = dmaBuf(0);
        nv12->pixelFormat = PixelFormat::NV12;
        EXPECT_EQ(cache.getTextureFor(nv12), nullptr);
        // dmaBuf() sets num_fds back to 1, so the second plane has to be put in after this call.
        auto twoPlanes = dmaBuf(0);
        import.num_fds = 2;
        EXPECT_EQ(cache.getTextureFor(twoPlanes), nullptr);
        auto unknownKind = hybris(&handle);
        unknownKind->handleType = 3;
        EXPECT_EQ(cache.getTextureFor(unknownKind), nullptr);
    }
    {
        egl.extensions = "EGL_EXT_image_dma_buf_import";
        // A new cache is needed here because the one above has met the full extension list.
        TextureCache cache;
        EXPECT_EQ(cache.getTextureFor(hybris(&handle)), nullptr);
    }
    EXPECT_TRUE(egl.creations.empty());
    EXPECT_TRUE(WarningLog::lines().isEmpty()) << WarningLog::lines().join('\n').toStdString();
}

// Both requests carry the same native handle, the address of import. The second still reaches the
// driver, so a failure is not remembered as that handle's result.
TEST_F(EglTest, FailedImportsAreLoggedAndTriedAgain)
{
    WarningLog log;
    TextureCache cache;
    egl.failCreation = true;
    EXPECT_EQ(cache.getTextureFor(dmaBuf(DRM_FORMAT_MOD_INVALID)), nullptr);
    EXPECT_THAT(WarningLog::lines(), ElementsAre(QString("EGL error %1").arg(EGL_BAD_ALLOC)));
    egl.failCreation = false;
    EXPECT_NE(cache.getTextureFor(dmaBuf(DRM_FORMAT_MOD_INVALID)), nullptr);
    EXPECT_EQ(egl.creations.size(), 2u);
}

// A wrapper holds its cache through a weak slot, so a frame that outlives the output must still
// answer when asked for its handle.
TEST_F(EglTest, WrappedBuffersReachTheCacheOnlyWhileTheOutputLives)
{
    int handle = 0;
    auto buffer = hybris(&handle);
    auto output = std::make_unique<VideoOutputQt5>();
    std::weak_ptr<TextureCacheSlot> slot;
    {
        // A separate private part with its own lifetime: leaving this scope ends it while the
        // output itself lives on. The weak slot does not prolong it.
        VideoOutputQt5Private probe(output.get());
        slot = probe.textureCache;
        EGLPlanarVideoBuffer wrapper(buffer, slot);
        EXPECT_EQ(wrapper.handleType(), QAbstractVideoBuffer::EGLImageHandle);
        const QVariant image = wrapper.handle();
        ASSERT_EQ(image.userType(), QMetaType::VoidStar);
        EXPECT_NE(image.value<void *>(), nullptr);
        // Asking twice gives one image, as the single creation below confirms.
        EXPECT_EQ(wrapper.handle().value<void *>(), image.value<void *>());
        EXPECT_EQ(egl.creations.size(), 1u);
    }
    // The output's private part is gone: the wrapper gives an empty pointer.
    EGLRgbVideoBuffer orphan(buffer, slot);
    const QVariant image = orphan.handle();
    // The variant keeps its type and only the pointer is null, so a reader need not handle a
    // second type.
    EXPECT_EQ(image.userType(), QMetaType::VoidStar);
    EXPECT_EQ(image.value<void *>(), nullptr);
}

// A surface that takes the renderer's part: it asks every frame for its EGL image.
class HandleReadingSurface : public QAbstractVideoSurface {
public:
    QList<QVideoFrame::PixelFormat> supportedPixelFormats(QAbstractVideoBuffer::HandleType) const override
    {
        return {QVideoFrame::Format_RGB32};
    }
    bool present(const QVideoFrame &frame) override
    {
        // Asking for the handle is what makes the wrapper go to the cache, so images are made
        // while a frame is presented.
        images.push_back(frame.handle().value<void *>());
        return true;
    }
    std::vector<void *> images;
};

TEST_F(EglTest, TheOutputsFramesShareOneImageUntilTheOutputStops)
{
    HandleReadingSurface surface;
    VideoOutputQt5 output;
    output.setVideoSurface(&surface);
    // The surface is taken over in a later turn of the event loop, and frames sent before that are
    // dropped.
    ASSERT_TRUE(spinUntil([&] { return output.videoSurface() == &surface; }));
    int handle = 0;
    auto buffer = hybris(&handle);
    buffer->pixelFormat = PixelFormat::XRGB32;
    buffer->width = 32;
    buffer->height = 16;
    output.onGraphicBuffer(buffer);
    output.onGraphicBuffer(buffer);
    ASSERT_TRUE(spinUntil([&] { return surface.images.size() == 2; }));
    EXPECT_NE(surface.images[0], nullptr);
    EXPECT_EQ(surface.images[1], surface.images[0]);
    EXPECT_EQ(egl.creations.size(), 1u);

    // Stopping releases the cache: the next frame makes its image anew.
    output.stop();
    // Outside a running event loop processEvents() leaves deferred deletions queued, so they are
    // delivered here by type.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    output.onGraphicBuffer(buffer);
    ASSERT_TRUE(spinUntil([&] { return surface.images.size() == 3; }));
    EXPECT_EQ(egl.creations.size(), 2u);
}

TEST(VideoBuffers, MapOnlyOnceAndOnlyForReading)
{
    // 1024 bytes in all: luma fills 0 to 511 as 8 rows of 64, cb starts at 512 and cr at 640, each
    // with 4 rows of 32.
    std::vector<uchar> pixels(64 * 8 * 2);
    auto buffer = std::make_shared<TestBuffer>();
    auto view = std::make_shared<YCbCrFrame>();
    view->y = pixels.data();
    view->cb = pixels.data() + 64 * 8;
    view->cr = pixels.data() + 64 * 8 + 32 * 4;
    view->yStride = 64;
    view->cStride = 32;
    view->chromaStep = 1;
    view->width = 64;
    // Odd on purpose: rounding the chroma rows down would give 3 rows and 640 bytes, where
    // rounding up gives 704.
    view->height = 7;
    buffer->ycbcr = view;
    auto frame = std::make_shared<Frame>();
    // 16 pixels by 8 rows with a stride of 64 bytes, which is 4 bytes a pixel without padding.
    frame->planes[0] = {16, 8, 64, pixels.data()};
    buffer->frame = frame;

    PlanarVideoBuffer planar(buffer);
    int numBytes = 0, bytesPerLine[4] = {};
    uchar *data[4] = {};
    // The views are const, so each mode that includes writing is refused and leaves the buffer
    // unmapped.
    EXPECT_EQ(planar.map(QAbstractVideoBuffer::WriteOnly, &numBytes, bytesPerLine, data), 0);
    EXPECT_EQ(planar.map(QAbstractVideoBuffer::ReadWrite, &numBytes, bytesPerLine, data), 0);
    EXPECT_EQ(planar.mapMode(), QAbstractVideoBuffer::NotMapped);
    // The result is the number of planes, and 0 means failure.
    ASSERT_EQ(planar.map(QAbstractVideoBuffer::ReadOnly, &numBytes, bytesPerLine, data), 3);
    EXPECT_EQ(planar.mapMode(), QAbstractVideoBuffer::ReadOnly);
    // Rows of chroma: ⌈7 / 2⌉ = 4 for each of the two chroma planes.
    EXPECT_EQ(numBytes, 64 * 7 + 2 * 32 * 4);
    EXPECT_EQ(data[0], pixels.data());
    EXPECT_EQ(data[1], view->cb);
    EXPECT_EQ(data[2], view->cr);
    EXPECT_THAT(std::vector<int>(bytesPerLine, bytesPerLine + 3), ElementsAre(64, 32, 32));
    // A second map is refused until unmap() is called, even in the same mode.
    EXPECT_EQ(planar.map(QAbstractVideoBuffer::ReadOnly, &numBytes, bytesPerLine, data), 0);
    planar.unmap();
    EXPECT_EQ(planar.mapMode(), QAbstractVideoBuffer::NotMapped);

    // Interleaved chroma: one plane from the lower of the two pointers.
    view->chromaStep = 2;
    // The buffer shares this view object, so changes made here show at the next map. Now cr lies
    // at byte 512 and cb at 513, so the chroma plane begins at cr and the total is 448 + 128 = 576
    // bytes.
    view->cr = view->cb;
    view->cb = static_cast<const uchar *>(view->cr) + 1;
    EXPECT_EQ(planar.map(QAbstractVideoBuffer::ReadOnly, &numBytes, bytesPerLine, data), 2);
    EXPECT_EQ(data[1], view->cr);
    EXPECT_EQ(numBytes, 64 * 7 + 32 * 4);
    planar.unmap();

    RgbVideoBuffer rgb(buffer);
    EXPECT_EQ(rgb.map(QAbstractVideoBuffer::WriteOnly, &numBytes, bytesPerLine), nullptr);
    EXPECT_EQ(rgb.map(QAbstractVideoBuffer::ReadOnly, &numBytes, bytesPerLine), pixels.data());
    EXPECT_EQ(numBytes, 64 * 8);
    EXPECT_EQ(bytesPerLine[0], 64);
    EXPECT_EQ(rgb.map(QAbstractVideoBuffer::ReadOnly, &numBytes, bytesPerLine), nullptr);
    // Unmapped first, so that the null result below comes from the absent view and not from a
    // mapping still held.
    rgb.unmap();

    // Without a view there is nothing to map.
    buffer->ycbcr.reset();
    buffer->frame.reset();
    EXPECT_EQ(planar.map(QAbstractVideoBuffer::ReadOnly, &numBytes, bytesPerLine, data), 0);
    EXPECT_EQ(rgb.map(QAbstractVideoBuffer::ReadOnly, &numBytes, bytesPerLine), nullptr);
}

} // namespace
