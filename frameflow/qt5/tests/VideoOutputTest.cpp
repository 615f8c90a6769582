/*
 * Tests the Qt video output by feeding it frames and checking what a recording surface receives.
 * Frames go in through onVideoFrame or onGraphicBuffer, and reach the surface's present() in a
 * later turn of the test thread's event loop, so the tests spin that loop until the expected count
 * is there. A new surface is taken over in the same delayed way, and frames sent before then are
 * lost. Picture helpers own the pixel memory that the frames point into and must outlive them.
 */
#include "frameflow-qt5/VideoOutputQt5.h"

#include "VideoOutputQt5_p.h"
#include "frameflow-loader/ModuleLoader.h"
#include "frameflow/Camera.h"

#include "support/ScopedEnv.h"
#include "support/qt/SpinUntil.h"

#include <QAbstractVideoSurface>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QVideoSurfaceFormat>

#include "TestBuffer.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <limits>
#include <thread>
#include <vector>

using namespace Talvor::FrameFlow;

namespace {

// A surface that keeps what it is given: the formats it was started with, and a copy of every
// frame it was shown, with the thread it was shown on.
class RecordingSurface : public QAbstractVideoSurface {
public:
    // What was seen of one frame. The defaults are values that a good frame does not have, such as
    // Format_Invalid and -1, and planes stays empty if the frame was not mapped.
    struct Shown {
        QVideoFrame::PixelFormat pixelFormat = QVideoFrame::Format_Invalid;
        QSize size;
        int mappedBytes = 0;
        qint64 startTime = -1;
        QThread *thread = nullptr;
        std::vector<QByteArray> planes;
    };

    // Gives the same list for each handle type, so frames with an EGL image are accepted as RGB32
    // too.
    QList<QVideoFrame::PixelFormat> supportedPixelFormats(QAbstractVideoBuffer::HandleType) const override
    {
        return {QVideoFrame::Format_YUV420P, QVideoFrame::Format_NV12, QVideoFrame::Format_NV21,
                QVideoFrame::Format_RGB32};
    }

    bool start(const QVideoSurfaceFormat &format) override
    {
        // Held across the base class call, which emits signals. A slot connected directly to them
        // must not call the locking getters below, since the mutex is not recursive.
        QMutexLocker locker(&m_lock);
        m_starts.append(format);
        return QAbstractVideoSurface::start(format);
    }

    void stop() override
    {
        QMutexLocker locker(&m_lock);
        // Counts calls, whether or not the surface was active.
        ++m_stops;
        QAbstractVideoSurface::stop();
    }

    bool present(const QVideoFrame &frame) override
    {
        Shown shown;
        shown.pixelFormat = frame.pixelFormat();
        shown.size = frame.size();
        shown.startTime = frame.startTime();
        shown.thread = QThread::currentThread();
        // Mapping needs a non-const frame. The copy shares the same buffer, so no pixels are
        // duplicated here.
        QVideoFrame copy(frame);
        // Frames that carry an EGL image are recorded without pixels, and neither mapped nor asked
        // for their handle. That lets a test use a made-up native handle.
        if (keepPlanes && copy.handleType() == QAbstractVideoBuffer::NoHandle &&
            copy.map(QAbstractVideoBuffer::ReadOnly)) {
            shown.mappedBytes = copy.mappedBytes();
            for (int plane = 0; plane < copy.planeCount(); ++plane) {
                // Chroma has half the rows in each 4:2:0 layout listed above: a picture of 480
                // rows gives 480 of luma and 240 per chroma plane. An odd height rounds down.
                const int rows = plane == 0 ? copy.height() : copy.height() / 2;
                shown.planes.emplace_back(reinterpret_cast<const char *>(copy.bits(plane)),
                                          copy.bytesPerLine(plane) * rows);
            }
            copy.unmap();
        }
        // Taken only now, so that the lock is not held while pixels are copied.
        QMutexLocker locker(&m_lock);
        m_shown.push_back(std::move(shown));
        return true;
    }

    std::size_t shownCount() const
    {
        QMutexLocker locker(&m_lock);
        return m_shown.size();
    }
    // Returns a copy, so the result stays valid when later frames make the vector grow. An index
    // beyond the last frame throws.
    Shown shown(std::size_t index) const
    {
        QMutexLocker locker(&m_lock);
        return m_shown.at(index);
    }
    QList<QVideoSurfaceFormat> starts() const
    {
        QMutexLocker locker(&m_lock);
        return m_starts;
    }
    int stops() const
    {
        QMutexLocker locker(&m_lock);
        return m_stops;
    }

    /// Off where the pictures are large and only their arrival matters.
    bool keepPlanes = true;

private:
    mutable QMutex m_lock;
    std::vector<Shown> m_shown;
    QList<QVideoSurfaceFormat> m_starts;
    int m_stops = 0;
};

// Critical messages and warnings logged while it lives.
class LoggedMessages {
public:
    // The handler is process-wide and a plain function, so the list and its mutex are static. One
    // instance should live at a time, as a second would share the list and clear it. The lock is
    // there because messages may come from other threads.
    LoggedMessages() { m_previous = qInstallMessageHandler(record); }
    ~LoggedMessages()
    {
        // The old handler goes back first, so nothing is added through this one after the list is
        // emptied.
        qInstallMessageHandler(m_previous);
        QMutexLocker locker(&lock());
        lines().clear();
    }
    QStringList all() const
    {
        QMutexLocker locker(&lock());
        return lines();
    }

private:
    static QMutex &lock()
    {
        static QMutex mutex;
        return mutex;
    }
    static QStringList &lines()
    {
        static QStringList list;
        return list;
    }
    static void record(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type == QtWarningMsg || type == QtCriticalMsg) {
            QMutexLocker locker(&lock());
            lines().append(message);
        }
    }
    QtMessageHandler m_previous = nullptr;
};

// A planar 4:2:0 picture in its own memory, every byte numbered so that copies can be compared.
struct PlanarPicture {
    // The planes are sized by stride and not by width, so padded rows have real memory behind
    // them. 640x480 with strides of 640 and 320 takes 307200 bytes of luma and 76800 for each
    // chroma plane. The chroma rows round down, so a height of 1 would leave cb and cr empty.
    PlanarPicture(int width, int height, int yStride, int cStride)
        : y(std::size_t(yStride) * height)
        , cb(std::size_t(cStride) * (height / 2))
        , cr(std::size_t(cStride) * (height / 2))
    {
        // Values wrap at 256. Each plane has its own step and start, so planes mixed up or shifted
        // rows show in a comparison.
        for (std::size_t i = 0; i < y.size(); ++i)
            y[i] = uchar(i * 7);
        for (std::size_t i = 0; i < cb.size(); ++i) {
            cb[i] = uchar(i * 3 + 1);
            cr[i] = uchar(i * 5 + 2);
        }
        // The frame points into this object's own vectors. A copy of the object would still point
        // at the memory of the first one, so it is used in place.
        frame.y = y.data();
        frame.cb = cb.data();
        frame.cr = cr.data();
        // Strides and sizes are held in 16 bits, so values above 65535 would be cut.
        frame.yStride = std::uint16_t(yStride);
        frame.cStride = std::uint16_t(cStride);
        frame.chromaStep = 1;
        frame.width = std::uint16_t(width);
        frame.height = std::uint16_t(height);
        frame.timestamp = 123456;
    }
    std::vector<uchar> y, cb, cr;
    YCbCrFrame frame;
};

// An NV12/NV21 picture as a raw frame: one luma plane, one interleaved chroma plane.
struct SemiPlanarPicture {
    // Rows have no padding: the stride equals the width in both planes, as each chroma row holds
    // width / 2 pairs of bytes.
    SemiPlanarPicture(PixelFormat format, int width, int height)
        : y(std::size_t(width) * height, 0x40)
        , chroma(std::size_t(width) * (height / 2))
    {
        // The pattern repeats after 251 bytes and not after a power of two, so it does not fall in
        // step with the rows.
        for (std::size_t i = 0; i < chroma.size(); ++i)
            chroma[i] = uchar(i % 251);
        frame.format = format;
        frame.planes[0] = {std::uint16_t(width), std::uint16_t(height), std::uint16_t(width), y.data()};
        frame.planes[1] = {std::uint16_t(width), std::uint16_t(height / 2), std::uint16_t(width), chroma.data()};
        frame.timestamp = 99;
    }
    std::vector<uchar> y, chroma;
    Frame frame;
};

// The size is passed because the data contains zero bytes, at which a plain string would end.
QByteArray bytes(const std::vector<uchar> &data)
{
    return QByteArray(reinterpret_cast<const char *>(data.data()), int(data.size()));
}

// An output with a surface that it has taken over.
struct OutputWithSurface {
    // Waits until the surface is in use, since a frame sent earlier would be dropped. EXPECT_TRUE
    // is used because a fatal assertion returns from the function, which a constructor does not
    // allow.
    OutputWithSurface()
    {
        output.setVideoSurface(&surface);
        EXPECT_TRUE(spinUntil([&] { return output.videoSurface() == &surface; }));
    }
    // Declared before the output so that it is destroyed after it: the output holds a pointer to
    // this surface.
    RecordingSurface surface;
    VideoOutputQt5 output;
};

// Sends one frame with no surface set and one with the surface set but not yet taken over. Neither
// may be shown later, and neither may log anything.
TEST(VideoOutput, DropsFramesSilentlyUntilASurfaceIsTakenOver)
{
    LoggedMessages messages;
    RecordingSurface surface;
    VideoOutputQt5 output;
    PlanarPicture picture(64, 32, 64, 32);
    output.onVideoFrame(&picture.frame);

    output.setVideoSurface(&surface);
    // Still null because no events have run since the call.
    EXPECT_EQ(output.videoSurface(), nullptr);
    output.onVideoFrame(&picture.frame);
    ASSERT_TRUE(spinUntil([&] { return output.videoSurface() == &surface; }));
    // One more round, so that a frame queued by mistake would arrive before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(surface.shownCount(), 0u);
    EXPECT_TRUE(surface.starts().isEmpty());
    EXPECT_TRUE(messages.all().isEmpty()) << messages.all().join('\n').toStdString();

    output.onVideoFrame(&picture.frame);
    EXPECT_TRUE(spinUntil([&] { return surface.shownCount() == 1; }));
}

// The producer is joined before any events run, so onVideoFrame has to return without waiting for
// the surface's thread. The frame is then shown on the test's thread, not on the producer's.
TEST(VideoOutput, CopiesAPlanarFrameFromAnotherThread)
{
    OutputWithSurface fixture;
    PlanarPicture picture(640, 480, 640, 320);
    std::thread producer([&] { fixture.output.onVideoFrame(&picture.frame); });
    producer.join();
    ASSERT_TRUE(spinUntil([&] { return fixture.surface.shownCount() == 1; }));

    ASSERT_EQ(fixture.surface.starts().size(), 1);
    const QVideoSurfaceFormat format = fixture.surface.starts().first();
    EXPECT_EQ(format.pixelFormat(), QVideoFrame::Format_YUV420P);
    EXPECT_EQ(format.frameSize(), QSize(640, 480));
    EXPECT_EQ(format.handleType(), QAbstractVideoBuffer::NoHandle);

    const RecordingSurface::Shown shown = fixture.surface.shown(0);
    // 640 * 480 luma bytes and two chroma planes of 320 * 240: 307200 + 153600 = 460800.
    EXPECT_EQ(shown.mappedBytes, 460800);
    EXPECT_EQ(shown.startTime, 123456);
    EXPECT_EQ(shown.thread, QThread::currentThread());
    ASSERT_EQ(shown.planes.size(), 3u);
    EXPECT_EQ(shown.planes[0], bytes(picture.y));
    EXPECT_EQ(shown.planes[1], bytes(picture.cb));
    EXPECT_EQ(shown.planes[2], bytes(picture.cr));
}

TEST(VideoOutput, CopiesRowByRowWhenStridesDiffer)
{
    OutputWithSurface fixture;
    // Padded source rows: only the first 48 bytes of each row reach the 48-byte-wide frame.
    PlanarPicture picture(48, 4, 64, 32);
    // The strides as the output sees them: luma rows match the width of 48, while chroma rows are
    // 32 bytes apart against 24 in the copy. Row 1 of cb is therefore read from byte 32 and
    // written at byte 24.
    picture.frame.yStride = 48;
    picture.frame.cStride = 32;
    fixture.output.onVideoFrame(&picture.frame);
    ASSERT_TRUE(spinUntil([&] { return fixture.surface.shownCount() == 1; }));
    const RecordingSurface::Shown shown = fixture.surface.shown(0);
    ASSERT_EQ(shown.planes.size(), 3u);
    // Destination chroma rows are 24 bytes; the first 24 of each 32-byte source row land there.
    for (int row = 0; row < 2; ++row)
        EXPECT_EQ(shown.planes[1].mid(row * 24, 24), bytes(picture.cb).mid(row * 32, 24)) << "row " << row;
}

// A height of 1 leaves 1 / 2 = 0 chroma rows. Such a frame is refused with one message, and the
// format that was set up before it remains in use.
TEST(VideoOutput, RefusesAFrameWithoutAChromaRowAndKeepsItsFormat)
{
    OutputWithSurface fixture;
    PlanarPicture picture(64, 32, 64, 32);
    fixture.output.onVideoFrame(&picture.frame);
    ASSERT_TRUE(spinUntil([&] { return fixture.surface.shownCount() == 1; }));

    LoggedMessages messages;
    // Built with two rows so that the chroma pointers refer to real memory; only the stated height
    // is lowered.
    PlanarPicture oneRow(64, 2, 64, 32);
    oneRow.frame.height = 1;
    fixture.output.onVideoFrame(&oneRow.frame);
    // Checked without running events, so the refusal has to happen inside onVideoFrame.
    EXPECT_EQ(messages.all(), QStringList{"Couldn't map video buffer"});
    fixture.output.onVideoFrame(&picture.frame);
    ASSERT_TRUE(spinUntil([&] { return fixture.surface.shownCount() == 2; }));
    // Still one start: the refused frame of another size did not renew the format.
    EXPECT_EQ(fixture.surface.starts().size(), 1);
}

// The layout is looked at when the format is chosen, not for every frame. Later frames of that
// size are shown under the format already chosen, even when their own layout differs.
TEST(VideoOutput, ChoosesTheFormatFromTheFirstFrameOfASize)
{
    OutputWithSurface fixture;
    SemiPlanarPicture nv21(PixelFormat::NV21, 32, 16);
    fixture.output.onVideoFrame(&nv21.frame);
    ASSERT_TRUE(spinUntil([&] { return fixture.surface.shownCount() == 1; }));
    EXPECT_EQ(fixture.surface.starts().first().pixelFormat(), QVideoFrame::Format_NV21);
    const RecordingSurface::Shown shown = fixture.surface.shown(0);
    ASSERT_EQ(shown.planes.size(), 2u);
    EXPECT_EQ(shown.planes[1], bytes(nv21.chroma)) << "chroma starts at the plane's first byte";

    // Same size, another layout: the format stays NV21 and the surface is not restarted.
    SemiPlanarPicture nv12(PixelFormat::NV12, 32, 16);
    // Goes through the overload that takes a shared frame. The copied Frame still points into the
    // planes of nv12, which has to outlive it.
    fixture.output.onVideoFrame(std::make_shared<const Frame>(nv12.frame));
    ASSERT_TRUE(spinUntil([&] { return fixture.surface.shownCount() == 2; }));
    EXPECT_EQ(fixture.surface.shown(1).pixelFormat, QVideoFrame::Format_NV21);
    EXPECT_EQ(fixture.surface.starts().size(), 1);

    // A layout the conversion does not know is dropped.
    Frame unknown = nv12.frame;
    unknown.format = PixelFormat::XRGB32;
    fixture.output.onVideoFrame(&unknown);
    // A known frame sent after the unknown one marks the end of the wait. A count of 3 instead of
    // 4, checked again after one more round of events, shows that the unknown frame was dropped.
    fixture.output.onVideoFrame(&nv12.frame);
    ASSERT_TRUE(spinUntil([&] { return fixture.surface.shownCount() == 3; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(fixture.surface.shownCount(), 3u);
}

// A change of mirroring reaches the surface through its format, so it takes a stop and a new
// start. Both wait for the next frame; the call itself only emits the signal, and only if the
// value changes.
TEST(VideoOutput, MirroringRestartsTheSurfaceAtTheNextFrame)
{
    OutputWithSurface fixture;
    PlanarPicture picture(64, 32, 64, 32);
    fixture.output.onVideoFrame(&picture.frame);
    ASSERT_TRUE(spinUntil([&] { return fixture.surface.shownCount() == 1; }));

    QList<bool> changes;
    // With no receiver object the lambda runs directly inside setMirrored(), so the list can be
    // checked without spinning the event loop.
    QObject::connect(&fixture.output, &VideoOutputQt5::mirroredChanged, [&](bool mirror) { changes.append(mirror); });
    fixture.output.setMirrored(true);
    fixture.output.setMirrored(true);
    EXPECT_EQ(changes, QList<bool>{true});
    EXPECT_EQ(fixture.surface.stops(), 0);

    fixture.output.onVideoFrame(&picture.frame);
    ASSERT_TRUE(spinUntil([&] { return fixture.surface.shownCount() == 2; }));
    // One stop and a second start belong to the frame just shown.
    EXPECT_EQ(fixture.surface.stops(), 1);
    ASSERT_EQ(fixture.surface.starts().size(), 2);
    EXPECT_EQ(fixture.surface.starts().at(1).property("mirrored").toBool(), true);

    fixture.output.onVideoFrame(&picture.frame);
    ASSERT_TRUE(spinUntil([&] { return fixture.surface.shownCount() == 3; }));
    // The mirroring has not changed since the last start, so this frame causes no restart.
    EXPECT_EQ(fixture.surface.starts().size(), 2);

    // A new size renews the format, which keeps the mirroring.
    PlanarPicture larger(128, 64, 128, 64);
    fixture.output.onVideoFrame(&larger.frame);
    ASSERT_TRUE(spinUntil([&] { return fixture.surface.shownCount() == 4; }));
    ASSERT_EQ(fixture.surface.starts().size(), 3);
    EXPECT_EQ(fixture.surface.starts().at(2).frameSize(), QSize(128, 64));
    EXPECT_EQ(fixture.surface.starts().at(2).property("mirrored").toBool(), true);
}

// Follows the surface through replacement, removal and stop(). The old surface must be inactive as
// soon as the new one is reported, and the new one gets its own start at its first frame.
TEST(VideoOutput, AReplacedSurfaceIsStoppedAndTheNewOneStartsAfresh)
{
    OutputWithSurface fixture;
    PlanarPicture picture(64, 32, 64, 32);
    fixture.output.onVideoFrame(&picture.frame);
    ASSERT_TRUE(spinUntil([&] { return fixture.surface.isActive(); }));

    RecordingSurface second;
    fixture.output.setVideoSurface(&second);
    ASSERT_TRUE(spinUntil([&] { return fixture.output.videoSurface() == &second; }));
    EXPECT_FALSE(fixture.surface.isActive());
    fixture.output.onVideoFrame(&picture.frame);
    ASSERT_TRUE(spinUntil([&] { return second.shownCount() == 1; }));
    // The frame sent after the switch went to the second surface alone.
    EXPECT_EQ(fixture.surface.shownCount(), 1u);

    // Setting a surface and then none before the turn comes leaves none.
    fixture.output.setVideoSurface(&fixture.surface);
    // No events run between the two calls, so the first surface never gets its turn and the last
    // call decides.
    fixture.output.setVideoSurface(nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(fixture.output.videoSurface(), nullptr);
    EXPECT_FALSE(second.isActive());

    // stop() stops the surface and forgets the format.
    fixture.output.setVideoSurface(&second);
    ASSERT_TRUE(spinUntil([&] { return fixture.output.videoSurface() == &second; }));
    fixture.output.onVideoFrame(&picture.frame);
    ASSERT_TRUE(spinUntil([&] { return second.isActive(); }));
    fixture.output.stop();
    // Checked without spinning: stop() acts at once, unlike a change of surface.
    EXPECT_FALSE(second.isActive());
}

// Runs a real camera module through the output and compares the frames shown with the time stamps
// that the listener noted, one by one and in order.
TEST(VideoOutput, ShowsTheDummyCameraAtItsFrameRate)
{
    ModuleLoader loader;
    ASSERT_EQ(loader.load(std::string(FRAMEFLOW_MODULE_DIR) + "/libframeflow-dummy.so"), "");
    auto camera = loader.cameraManager()->openCamera("dummy:rear");
    ASSERT_TRUE(camera);

    OutputWithSurface fixture;
    // Each picture of 1920x1080 would mean copying 3110400 bytes, which this test does not look
    // at.
    fixture.surface.keepPlanes = false;
    // Hands each frame on and keeps the time the camera stamped on it.
    struct Forward : CameraListener {
        // The times are guarded because the test polls count() while frames may come in on another
        // thread.
        VideoOutputQt5 *output = nullptr;
        QMutex lock;
        std::vector<qint64> times;
        void onCameraFrame(std::shared_ptr<GraphicBuffer> buffer) override
        {
            {
                // The lock ends with this block, so it is not held while the output handles the
                // buffer.
                QMutexLocker locker(&lock);
                times.push_back(buffer->timestamp);
            }
            output->onGraphicBuffer(buffer);
        }
        std::size_t count()
        {
            QMutexLocker locker(&lock);
            return times.size();
        }
    } forward;
    forward.output = &fixture.output;
    camera->setListener(&forward);
    ASSERT_TRUE(camera->startCapture(CameraCapability{1920, 1080, 30}, PixelFormat::YCbCrFlexible));
    // The result is kept and asserted only after the camera has been stopped and the listener
    // removed. A fatal assertion here would leave the test with the camera still calling forward,
    // which is destroyed before the camera.
    const bool enough = spinUntil([&] { return forward.count() >= 16; });
    camera->stopCapture();
    camera->setListener(nullptr);
    ASSERT_TRUE(enough);
    // The times are read without the lock from here on, as the capture has ended. Each stamped
    // frame has to be shown, so a dropped one makes this wait fail.
    ASSERT_TRUE(spinUntil([&] { return fixture.surface.shownCount() == forward.times.size(); }));

    EXPECT_EQ(fixture.surface.starts().first().pixelFormat(), QVideoFrame::Format_YUV420P);
    EXPECT_EQ(fixture.surface.starts().first().frameSize(), QSize(1920, 1080));
    for (std::size_t i = 0; i < forward.times.size(); ++i) {
        const auto shown = fixture.surface.shown(i);
        EXPECT_EQ(shown.thread, QThread::currentThread());
        EXPECT_EQ(shown.pixelFormat, QVideoFrame::Format_YUV420P);
        // Pairs frames by index, which holds only if they are shown in the order they came.
        EXPECT_EQ(shown.startTime, forward.times[i]) << "frame " << i;
    }
    // The camera pauses 33 ms after each frame, whatever rate was asked: a busy machine can only
    // lengthen the gaps between the times it stamps, and would have to hold up every frame by a
    // whole further pause for the shortest gap to reach twice that.
    qint64 shortest = std::numeric_limits<qint64>::max();
    // Starts at 1 because a gap needs two times; 16 frames give 15 gaps. The limits are in
    // microseconds: 33000 is 33 ms.
    for (std::size_t i = 1; i < forward.times.size(); ++i) {
        const qint64 gap = forward.times[i] - forward.times[i - 1];
        EXPECT_GE(gap, 33000) << "frame " << i;
        shortest = std::min(shortest, gap);
    }
    EXPECT_LT(shortest, 66000);
}

TEST(VideoOutput, BuffersWithANativeHandleAreCopiedWhenEglIsDisabled)
{
    // Declared before the fixture, so the variable is set while the output is built and until it
    // is gone.
    TestSupport::ScopedEnv disabled("FRAMEFLOW_DISABLE_EGL", std::string());
    OutputWithSurface fixture;
    PlanarPicture picture(64, 32, 64, 32);
    auto buffer = std::make_shared<TestBuffer>();
    buffer->width = 64;
    buffer->height = 32;
    buffer->timestamp = 77;
    buffer->handleType = 1;
    int native = 0;
    // The address of a local int is enough, since the pixels are taken from the ycbcr view and the
    // handle is not used.
    buffer->nativeHandle = &native;
    // Copies the frame's pointers and not its pixels, so picture has to outlive the buffer.
    buffer->ycbcr = std::make_shared<const YCbCrFrame>(picture.frame);
    fixture.output.onGraphicBuffer(buffer);
    ASSERT_TRUE(spinUntil([&] { return fixture.surface.shownCount() == 1; }));
    EXPECT_EQ(fixture.surface.starts().first().handleType(), QAbstractVideoBuffer::NoHandle);
    EXPECT_EQ(fixture.surface.shown(0).planes.at(0), bytes(picture.y));
}

// An XRGB32 buffer with a native handle is wrapped and announced to the surface as an EGL image.
// The same buffer marked NV12 is refused with a message and does not reach the surface.
TEST(VideoOutput, WrapsNativeBuffersAndRefusesUnknownFourccs)
{
    OutputWithSurface fixture;
    int native = 0;
    auto rgb = std::make_shared<TestBuffer>();
    rgb->width = 64;
    rgb->height = 32;
    rgb->timestamp = 5;
    rgb->pixelFormat = PixelFormat::XRGB32;
    rgb->handleType = 2;
    // A made-up handle will do, because the recording surface does not ask a frame for its EGL
    // image.
    rgb->nativeHandle = &native;
    fixture.output.onGraphicBuffer(rgb);
    ASSERT_TRUE(spinUntil([&] { return fixture.surface.shownCount() == 1; }));
    const QVideoSurfaceFormat format = fixture.surface.starts().first();
    EXPECT_EQ(format.pixelFormat(), QVideoFrame::Format_RGB32);
    EXPECT_EQ(format.handleType(), QAbstractVideoBuffer::EGLImageHandle);
    EXPECT_EQ(fixture.surface.shown(0).startTime, 5);

    // Makes the output forget its format. Otherwise the next buffer, which has the same size,
    // would not have its own format looked at.
    fixture.output.stop();
    LoggedMessages messages;
    // Copies size, handle and handle type, so the pixel format is the only difference between the
    // two buffers.
    auto nv12 = std::make_shared<TestBuffer>(*rgb);
    nv12->pixelFormat = PixelFormat::NV12;
    fixture.output.onGraphicBuffer(nv12);
    QCoreApplication::processEvents();
    EXPECT_EQ(fixture.surface.shownCount(), 1u);
    // Counts only messages that contain this text, so an unrelated warning does not fail the test,
    // while a second report of the same refusal does.
    EXPECT_EQ(messages.all()
                  .filter(QString("No support for video frame format %1").arg(std::uint32_t(PixelFormat::NV12)))
                  .size(),
              1);
}

} // namespace
