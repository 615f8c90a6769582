/*
 * Tests a GStreamer video encoder end to end: synthetic pictures go in through encode(), a
 * listener collects the encoded frames, and GStreamer's own decoders turn them back into pictures
 * to compare with the source by PSNR. Other tests look at the raw buffer layout, the bit rate
 * request, refused input and a drain whose end gets lost. The fixture points GStreamer at its
 * registry before initialising it, skips when elements are missing and builds encoders that are
 * ready for use. Frame times are microseconds here and nanoseconds inside GStreamer, so the
 * decoding helper converts both ways.
 */
#include "GstVideoEncoder.h"
#include "EncodedFrames.h"
#include "MainContextThread.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

using namespace Talvor::FrameFlow;
using Encoder = Talvor::FrameFlow::GstVideoEncoder;

namespace {

// Microseconds per frame at about 30 frames per second, matching the frame rate the fixture gives
// the encoder.
constexpr std::uint64_t frameTime = 33333;

// A planar picture: luma and the two chroma planes, rows packed.
struct Picture {
    // Each chroma plane holds width / 2 by height / 2 bytes, so both dimensions are expected to be
    // even.
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> y, u, v;
};

// Smooth gradients with a bright square that moves with the frame index; Cb follows x, Cr y, so
// swapped chroma or a wrong orientation shows.
Picture pattern(int width, int height, int index)
{
    // The planes are sized in full up front because the loops below write by index.
    Picture picture{width, height, std::vector<std::uint8_t>(std::size_t(width) * height),
                    std::vector<std::uint8_t>(std::size_t(width / 2) * (height / 2)),
                    std::vector<std::uint8_t>(std::size_t(width / 2) * (height / 2))};
    // The square moves four pixels per frame, so a frame matched with its neighbour's source
    // scores worse. At 320 wide, frame 59 starts it at column 276 and the picture edge cuts off
    // its right part.
    const int squareX = 40 + index * 4;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            const bool inSquare = column >= squareX && column < squareX + 64 && row >= 60 && row < 124;
            // The gradient peaks at 16 + 149 + 49 = 214 for 320x240, so the square at 235 stands
            // out everywhere.
            picture.y[std::size_t(row) * width + column] =
                inSquare ? 235 : std::uint8_t(16 + (column * 150 / width) + (row * 50 / height));
        }
    for (int row = 0; row < height / 2; ++row)
        for (int column = 0; column < width / 2; ++column) {
            // Cb rises from 40 and stays below 210, while Cr falls from 220 and stays above 50, so
            // neither wraps in its byte.
            picture.u[std::size_t(row) * (width / 2) + column] = std::uint8_t(40 + column * 170 / (width / 2));
            picture.v[std::size_t(row) * (width / 2) + column] = std::uint8_t(220 - row * 170 / (height / 2));
        }
    return picture;
}

// The picture turned a quarter clockwise, or mirrored left to right.
Picture transformed(const Picture &source, bool quarterTurn, bool mirrored)
{
    // The copy gives every plane its final size, because a quarter turn keeps the byte count; just
    // the dimensions need swapping.
    Picture result = source;
    if (quarterTurn)
        std::swap(result.width, result.height);
    const auto plane = [&](const std::vector<std::uint8_t> &from, std::vector<std::uint8_t> &to, int width,
                           int height) {
        // After a quarter turn an output row is as long as the source is high.
        const int outWidth = quarterTurn ? height : width;
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column) {
                // Mirroring reverses the column within its row. A quarter turn then replaces both
                // coordinates, so the mirrored flag counts only without one.
                int x = mirrored ? width - 1 - column : column, y = row;
                if (quarterTurn) {
                    // Clockwise, the top row becomes the right column: in a 640x480 source, row 0,
                    // column 0 lands at x 479, y 0, and row 479, column 0 lands at x 0, y 0.
                    x = height - 1 - row;
                    y = column;
                }
                to[std::size_t(y) * outWidth + x] = from[std::size_t(row) * width + column];
            }
    };
    plane(source.y, result.y, source.width, source.height);
    plane(source.u, result.u, source.width / 2, source.height / 2);
    plane(source.v, result.v, source.width / 2, source.height / 2);
    return result;
}

// Peak signal-to-noise ratio in decibels for 8-bit samples. Planes off by 8 everywhere have a mean
// squared error of 64 and score about 30.1, just above the limit of 30 that the tests use.
double psnr(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b)
{
    // Planes of different sizes score 0, so a wrong picture size fails the quality check instead
    // of reading past the end.
    if (a.size() != b.size() || a.empty())
        return 0;
    double squares = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        squares += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    // Identical planes would divide by zero, so they get a fixed high score.
    return squares == 0 ? 100 : 10 * std::log10(255.0 * 255.0 * a.size() / squares);
}

// Decodes encoded frames with GStreamer's own decoders into I420 pictures, by the index of the
// frame time counted from `start`.
std::map<std::uint64_t, Picture> decodeAll(const char *caps, const std::vector<EncodedFrame> &frames,
                                           std::uint64_t start = 0)
{
    // The parse call fills this in on failure. The message in the check below is evaluated only
    // when the check fails, so a null error is not dereferenced.
    GError *error = nullptr;
    GstElement *pipeline =
        gst_parse_launch((std::string("appsrc name=src format=time caps=") + caps +
                          " ! decodebin ! videoconvert ! video/x-raw,format=I420 ! appsink name=sink sync=false")
                             .c_str(),
                         &error);
    EXPECT_EQ(error, nullptr) << error->message;
    // Both lookups return a new reference, which is released at the end of the function.
    GstElement *source = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    for (const auto &frame : frames) {
        // The bytes are duplicated because the buffer outlives this step in the pipeline, and the
        // push takes over the buffer, so it is not released here.
        GstBuffer *buffer = gst_buffer_new_memdup(frame.data.data(), frame.data.size());
        // Microseconds to the nanoseconds GStreamer counts in.
        GST_BUFFER_PTS(buffer) = frame.timestamp * 1000;
        gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
    }
    // Without the end of stream the decoder could keep back its last pictures, and the loop below
    // would stop only by its time-out.
    gst_app_src_end_of_stream(GST_APP_SRC(source));
    std::map<std::uint64_t, Picture> pictures;
    // A null sample means the end of the stream, or ten seconds without a picture. Either way the
    // loop ends, so a broken stream shows up as missing entries in the map.
    while (GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
        GstVideoInfo info;
        gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
        GstVideoFrame mapped;
        if (gst_video_frame_map(&mapped, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
            Picture picture;
            picture.width = GST_VIDEO_INFO_WIDTH(&info);
            picture.height = GST_VIDEO_INFO_HEIGHT(&info);
            // Rows are copied one at a time because the mapped planes may be padded to a stride
            // wider than the picture, while Picture keeps them packed.
            for (int plane = 0; plane < 3; ++plane) {
                const int width = plane ? picture.width / 2 : picture.width;
                const int height = plane ? picture.height / 2 : picture.height;
                auto &to = plane == 0 ? picture.y : plane == 1 ? picture.u : picture.v;
                const auto *data = static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, plane));
                for (int row = 0; row < height; ++row)
                    to.insert(to.end(), data + row * GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, plane),
                              data + row * GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, plane) + width);
            }
            // The time is taken from the decoded buffer, so it also shows that timestamps survive
            // encoding and decoding.
            const std::uint64_t at = GST_BUFFER_PTS(gst_sample_get_buffer(sample)) / 1000 - start;
            // Half a frame is added to round to the nearest index: 66665, a microsecond short of
            // frame 2, gives 83331 / 33333 = 2, where plain division would give 1. A second
            // picture with the same index replaces the first.
            pictures[(at + frameTime / 2) / frameTime] = std::move(picture);
            gst_video_frame_unmap(&mapped);
        }
        gst_sample_unref(sample);
    }
    // An element must be back in the NULL state before its last reference goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(source);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return pictures;
}

// eos() on a thread of its own: a drain that never ends aborts the test binary rather than hold
// the run until ctest gives up on it.
void endWithin(Encoder &encoding, std::chrono::seconds limit)
{
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;
    std::thread ending([&] {
        encoding.eos();
        // The flag is set under the lock the waiter checks it with, so the wake-up cannot be
        // missed even if eos() returns before the wait begins.
        std::lock_guard<std::mutex> hold(lock);
        ended = true;
        changed.notify_all();
    });
    std::unique_lock<std::mutex> hold(lock);
    if (!changed.wait_for(hold, limit, [&] { return ended; })) {
        std::fprintf(stderr, "eos() did not return within %lld s\n", static_cast<long long>(limit.count()));
        // A thread stuck in eos() cannot be cancelled, and it still refers to the locals of this
        // function, so returning is not an option.
        std::abort();
    }
    hold.unlock();
    // The join makes sure the thread is done with the mutex and the condition before they are
    // destroyed.
    ending.join();
}

class GstVideoEncoderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // This has to come before gst_init(), which reads the registry path; TRUE replaces a value
        // already in the environment.
        g_setenv("GST_REGISTRY", FRAMEFLOW_GST_REGISTRY, TRUE);
        gst_init(nullptr, nullptr);
    }

    void SetUp() override
    {
        // The list covers the needs of all the tests together, so one missing element skips each
        // of them, even those that use only VP8. A skip in SetUp() keeps the test body from
        // running.
        for (const char *name : {"encodebin", "x264enc", "vp8enc", "avdec_h264", "vp8dec", "videoconvert"}) {
            GstElementFactory *factory = gst_element_factory_find(name);
            if (!factory)
                GTEST_SKIP() << "GStreamer element " << name << " is not installed";
            gst_object_unref(factory);
        }
    }

    // Returns an initialised encoder with no listener yet. Tests set listener and parameters
    // before the first encode(), which is what starts the pipeline.
    static std::shared_ptr<Encoder> encoder(CodecType type, int width, int height, std::uint32_t bitrate = 2000000)
    {
        VideoCodecInfo info{type, true, "gstreamer:encoder:hw:", 2, 4, true};
        // The sizes given here are the ones the refusal test reads back as the SizeRange
        // parameter.
        auto made = std::make_shared<Encoder>(
            nullptr, Talvor::FrameFlow::Internal::VideoCodecDesc(info, {{176, 144}, {4096, 4096}}, {8, 8}));
        VideoEncoderMetadata metadata;
        metadata.codecType = type;
        metadata.width = width;
        metadata.height = height;
        metadata.framerate = 30;
        metadata.bitrate = bitrate;
        // An ASSERT would not compile here, since it returns without a value and this function has
        // a result.
        EXPECT_TRUE(made->init(metadata));
        // A busy machine must not make a drain give up on frames.
        made->setDrainTimeout(std::chrono::seconds(60));
        return made;
    }

    // Wraps the picture without copying its pixels here: the planes are handed pointers into its
    // vectors, so keep the picture alive while the frame may be read. Strides equal widths because
    // the rows are packed, and both must fit 16 bits.
    static std::shared_ptr<const Frame> planar(const Picture &picture, std::uint64_t timestamp)
    {
        auto frame = std::make_shared<Frame>();
        frame->format = PixelFormat::I420;
        frame->planes[0] = {std::uint16_t(picture.width), std::uint16_t(picture.height), std::uint16_t(picture.width),
                            picture.y.data()};
        const auto half = [&](const std::vector<std::uint8_t> &plane) {
            return FramePlane{std::uint16_t(picture.width / 2), std::uint16_t(picture.height / 2),
                              std::uint16_t(picture.width / 2), plane.data()};
        };
        frame->planes[1] = half(picture.u);
        frame->planes[2] = half(picture.v);
        frame->timestamp = timestamp;
        return frame;
    }
};

} // namespace

TEST_F(GstVideoEncoderTest, HandsOutTheLookAheadFramesWhenARecordingEnds)
{
    // x264enc holds up to 40 pictures in its look-ahead until the stream ends: every way of
    // ending a recording brings out all 60 frames, each with its input time.
    const struct {
        CodecType type;
        // Describes the encoded stream to the decoding pipeline, whose source cannot work it out
        // from bare buffers.
        const char *caps;
        bool byDestruction;
    } cases[] = {
        {CodecType::H264, "video/x-h264,stream-format=byte-stream,alignment=au", false},
        {CodecType::VP8, "video/x-vp8", false},
        {CodecType::H264, "video/x-h264,stream-format=byte-stream,alignment=au", true},
    };
    // More than the look-ahead holds, so some frames come out during encoding and the rest only
    // through the drain.
    constexpr std::size_t pictures = 60;
    // Not zero, so a stream whose times were restarted from zero would fail the time checks.
    constexpr std::uint64_t start = 1000000;
    std::vector<Picture> source;
    for (std::size_t i = 0; i < pictures; ++i)
        source.push_back(pattern(320, 240, int(i)));
    MainContextThread mainContext;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(GstCodecManager::codecTypeToGstMime(c.type)) +
                     (c.byDestruction ? " ended by destruction" : " ended by eos()"));
        auto encoding = encoder(c.type, 320, 240);
        EncodedFrames encoded;
        encoding->setListener(&encoded);
        for (std::size_t i = 0; i < pictures; ++i)
            ASSERT_TRUE(encoding->encode(planar(source[i], start + i * frameTime), i == 30)) << "frame " << i;
        if (c.byDestruction) {
            // This is the only reference, so the destructor runs here. The checks below do not
            // wait, so it must have delivered every frame by the time it returns.
            encoding.reset();
        } else {
            encoding->eos();
            EXPECT_EQ(encoding->pipeline(), nullptr);
        }

        // All there once the call returns, each with its input time (in decoding order: H.264
        // may send a B-frame after the frame it refers to), and the end reported once after them.
        ASSERT_EQ(encoded.frames.size(), pictures);
        // The count was asserted just above, so indexing up to 60 stays in range.
        std::vector<std::uint64_t> times;
        for (const auto &frame : encoded.frames)
            times.push_back(frame.timestamp);
        std::sort(times.begin(), times.end());
        for (std::size_t i = 0; i < pictures; ++i)
            EXPECT_EQ(times[i], start + i * frameTime) << "frame " << i;
        EXPECT_EQ(encoded.ends, 1);
        EXPECT_EQ(encoded.framesAfterEnd, 0);
        // The first frame is a key frame, and so is one near frame 30, where one was forced: the
        // request reaches the encoder past appsrc's queue of up to 8 pictures, and an encoder
        // that keys the next picture it takes (x264enc here, now and then) keys one from there.
        std::vector<std::uint64_t> keys;
        for (const auto &frame : encoded.frames)
            if (frame.type == FrameType::Key)
                keys.push_back((frame.timestamp - start) / frameTime);
        ASSERT_FALSE(keys.empty());
        EXPECT_EQ(encoded.frames.front().type, FrameType::Key);
        // The window starts at 30 - 8 = 22, for a request that overtakes a full queue, and ends
        // one past the requested frame. The key frame at 0 lies outside it and cannot satisfy the
        // check.
        EXPECT_TRUE(std::any_of(keys.begin(), keys.end(), [](std::uint64_t k) { return k >= 22 && k <= 31; }))
            << ::testing::PrintToString(keys);

        const auto decoded = decodeAll(c.caps, encoded.frames, start);
        EXPECT_EQ(decoded.size(), pictures);
        for (const auto &[index, picture] : decoded) {
            // Stops before a stray index would read past the source pictures.
            ASSERT_LT(index, source.size());
            EXPECT_EQ(picture.width, 320);
            EXPECT_GT(psnr(picture.y, source[index].y), 30.0) << "frame " << index;
        }
        // Null after the case that ended by destruction, where no encoder is left to go on with.
        if (encoding) {
            // The encoder goes on with a new stream.
            ASSERT_TRUE(encoding->encode(planar(source[0], 0), false));
            EXPECT_NE(encoding->pipeline(), nullptr);
            encoding->eos();
            // The listener keeps the frames of the first stream, so the single new picture makes
            // 61.
            EXPECT_EQ(encoded.frames.size(), pictures + 1);
            EXPECT_EQ(encoded.ends, 2);
            // Nothing runs: nothing more to end.
            encoding->eos();
            EXPECT_EQ(encoded.ends, 2);
        }
    }
}

// Runs the same 60 pictures through each way of ending, then checks count, times, key frames and
// picture content in that order, so a failure points to the first property that broke.
TEST_F(GstVideoEncoderTest, RotatesAndFlipsPictures)
{
    // Width and height differ, so a quarter turn shows in the dimensions as well as in the pixels.
    const Picture source = pattern(640, 480, 0);
    const struct {
        const char *name;
        const char *rotation;
        const char *flip;
        bool quarterTurn;
        bool mirrored;
    } cases[] = {
        {"rotated", "90", "false", true, false},
        {"mirrored", "0", "true", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto encoding = encoder(CodecType::VP8, 640, 480);
        ASSERT_TRUE(encoding->setParameter(VideoEncoderParameter::Rotation, c.rotation));
        ASSERT_TRUE(encoding->setParameter(VideoEncoderParameter::FlipHorizontal, c.flip));
        EncodedFrames encoded;
        encoding->setListener(&encoded);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(encoding->encode(planar(source, std::uint64_t(i) * frameTime), false));
        }
        // Read while the pipeline still runs. The caller owns the returned reference and releases
        // it below.
        GstCaps *caps = encoding->rawCaps();
        ASSERT_NE(caps, nullptr);
        const GstStructure *raw = gst_caps_get_structure(caps, 0);
        gint width = 0, height = 0;
        gst_structure_get_int(raw, "width", &width);
        gst_structure_get_int(raw, "height", &height);
        EXPECT_EQ(std::make_pair(width, height), c.quarterTurn ? std::make_pair(480, 640) : std::make_pair(640, 480));
        EXPECT_STREQ(gst_structure_get_string(raw, "format"), "I420");
        gst_caps_unref(caps);
        // Dropping the encoder drains it.
        encoding.reset();
        ASSERT_EQ(encoded.frames.size(), 3u);

        const Picture expected = transformed(source, c.quarterTurn, c.mirrored);
        const auto decoded = decodeAll("video/x-vp8", encoded.frames);
        ASSERT_FALSE(decoded.empty());
        // The lowest index is enough, since the same source picture went in three times.
        const Picture &picture = decoded.begin()->second;
        EXPECT_EQ(std::make_pair(picture.width, picture.height), std::make_pair(expected.width, expected.height));
        EXPECT_GT(psnr(picture.y, expected.y), 30.0);
        EXPECT_GT(psnr(picture.u, expected.u), 30.0);
        EXPECT_GT(psnr(picture.v, expected.v), 30.0);
    }
}

TEST_F(GstVideoEncoderTest, WritesInterleavedChromaInNv12Order)
{
    // An 8x4 picture with padded rows: luma 16 wide, one chroma row of 4 pairs in 12 bytes.
    constexpr int width = 8, height = 4;
    // The chroma padding is 0xee, or 238, outside the 100 to 107 and 200 to 207 used for samples,
    // so padding copied by mistake is noticed.
    std::vector<std::uint8_t> luma(16 * height), chroma(12 * 2, 0xee);
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            luma[std::size_t(row) * 16 + column] = std::uint8_t(row * width + column);
    for (int row = 0; row < 2; ++row)
        for (int pair = 0; pair < 4; ++pair) {
            chroma[std::size_t(row) * 12 + pair * 2] = std::uint8_t(100 + row * 4 + pair);     // Cb
            chroma[std::size_t(row) * 12 + pair * 2 + 1] = std::uint8_t(200 + row * 4 + pair); // Cr
        }
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_NV12, width, height);
    const struct {
        const char *name;
        bool crFirst;
        int rotation;
    } cases[] = {{"nv12", false, 0}, {"nv21", true, 0}, {"nv12 turned half", false, 180}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> source = chroma;
        // Swapping each pair turns the Cb-first bytes into Cr-first ones. The expected output
        // stays the same for both, as the buffer is NV12 either way.
        if (c.crFirst)
            for (std::size_t i = 0; i + 1 < source.size(); i += 2)
                std::swap(source[i], source[i + 1]);
        YCbCrFrame frame;
        frame.y = luma.data();
        frame.yStride = 16;
        // Both pointers look into the same interleaved bytes, one apart; with a step of 2 each of
        // them sees only its own component.
        frame.cb = source.data() + (c.crFirst ? 1 : 0);
        frame.cr = source.data() + (c.crFirst ? 0 : 1);
        frame.cStride = 12;
        frame.chromaStep = 2;
        frame.width = width;
        frame.height = height;
        GstBuffer *buffer = Encoder::createGstBuffer(frame, info, c.rotation, false, false);
        ASSERT_NE(buffer, nullptr);
        GstVideoFrame mapped;
        ASSERT_TRUE(gst_video_frame_map(&mapped, &info, buffer, GST_MAP_READ));
        const auto *y = static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 0));
        const auto *uv = static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 1));
        const int yStride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 0);
        const int uvStride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 1);
        const bool turned = c.rotation == 180;
        // After a half turn the first output pixel must be the last one of the source, 3 * 8 + 7 =
        // 31.
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
                EXPECT_EQ(y[row * yStride + column],
                          turned ? (height - 1 - row) * width + (width - 1 - column) : row * width + column);
        for (int row = 0; row < 2; ++row)
            for (int pair = 0; pair < 4; ++pair) {
                // Pairs change places but keep Cb before Cr: turned, the first pair comes from 1 *
                // 4 + 3 = 7 and must read 107, 207. Reversing the row byte by byte would swap the
                // two.
                const int from = turned ? (1 - row) * 4 + (3 - pair) : row * 4 + pair;
                EXPECT_EQ(uv[row * uvStride + pair * 2], 100 + from) << row << "," << pair;
                EXPECT_EQ(uv[row * uvStride + pair * 2 + 1], 200 + from) << row << "," << pair;
            }
        gst_video_frame_unmap(&mapped);
        gst_buffer_unref(buffer);
    }

    // Pictures that do not fit the layout make no buffer.
    YCbCrFrame wrong;
    wrong.y = wrong.cb = wrong.cr = luma.data();
    wrong.chromaStep = 2;
    // Twice the width the layout was set up for.
    wrong.width = 16;
    wrong.height = 4;
    EXPECT_EQ(Encoder::createGstBuffer(wrong, info, 0, false, false), nullptr);
    // With the width right again, the quarter turn is what does not fit: it would make 4x8 out of
    // 8x4.
    wrong.width = width;
    EXPECT_EQ(Encoder::createGstBuffer(wrong, info, 90, false, false), nullptr);
    wrong.chromaStep = 3;
    EXPECT_EQ(Encoder::createGstBuffer(wrong, info, 0, false, false), nullptr);
}

// The request is read after the first encode(), once a pipeline exists. Constant mode expects
// 2000000 / 1000 = 2000 kilobits, variable mode expects 0.
TEST_F(GstVideoEncoderTest, HandsTheBitRateRuleToEncodebin)
{
    const Picture small = pattern(176, 144, 0);
    const struct {
        const char *mode;
        std::uint32_t kilobits;
    } cases[] = {{"constant", 2000}, {"variable", 0}};
    for (const auto &c : cases) {
        auto encoding = encoder(CodecType::VP8, 176, 144, 2000000);
        ASSERT_TRUE(encoding->setParameter(VideoEncoderParameter::BitrateMode, c.mode));
        ASSERT_TRUE(encoding->encode(planar(small, 0), false));
        EXPECT_EQ(encoding->requestedKilobits(), c.kilobits) << c.mode;
    }
}

TEST_F(GstVideoEncoderTest, RefusesWhatItCannotEncode)
{
    auto encoding = encoder(CodecType::H264, 1280, 720);
    EXPECT_FALSE(encoding->setParameter(VideoEncoderParameter::Rotation, "45"));
    EXPECT_TRUE(encoding->setParameter(VideoEncoderParameter::Rotation, "180"));
    // The range can be read but not set; the next check shows that the refused value left it
    // unchanged.
    EXPECT_FALSE(encoding->setParameter(VideoEncoderParameter::SizeRange, "(1,1)-(2,2)"));
    EXPECT_EQ(encoding->getParameter(VideoEncoderParameter::SizeRange), "(176,144)-(4096,4096)");
    EXPECT_EQ(encoding->getParameter(VideoEncoderParameter::Implementation), "hardware");
    EXPECT_EQ(encoding->getParameterRange(VideoEncoderParameter::BitrateMode), "constant,variable");

    // The wrong size starts no pipeline.
    const Picture wrongSize = pattern(640, 480, 0);
    EXPECT_FALSE(encoding->encode(planar(wrongSize, 0), false));
    EXPECT_EQ(encoding->rawCaps(), nullptr);
    EXPECT_FALSE(encoding->encode(std::make_shared<const RawImageFrame>(), false));
    // The size matches the encoder, so the pixel format is what gets this frame refused.
    auto rgb = std::make_shared<Frame>(*planar(pattern(1280, 720, 0), 0));
    rgb->format = PixelFormat::XRGB32;
    EXPECT_FALSE(encoding->encode(std::shared_ptr<const Frame>(rgb), false));
    EXPECT_EQ(encoding->rawCaps(), nullptr);
}

// A probe on the sink pad swallows the end of stream, which leaves eos() to finish by its time-out
// or by an error message. The encoder must then stop, report one end and accept a new stream.
TEST_F(GstVideoEncoderTest, StopsAPipelineWhoseEndNeverComes)
{
    const Picture small = pattern(176, 144, 0);
    const struct {
        const char *name;
        // The sink never sees the end of stream; with this, an error takes its place.
        bool errorInstead;
        std::chrono::milliseconds timeout;
        // Text that must appear in what the encoder writes to std::clog, which tells the two ways
        // out apart.
        const char *logged;
    } cases[] = {
        {"end of stream lost", false, std::chrono::milliseconds(100), "eos() timeout"},
        // An error ends the drain at once: the time-out would hold the test for an hour.
        {"error on the way", true, std::chrono::hours(1), "failed before the end of its stream: stuck"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto encoding = encoder(CodecType::VP8, 176, 144);
        // Replaces the sixty seconds set by the fixture.
        encoding->setDrainTimeout(c.timeout);
        EncodedFrames encoded;
        encoding->setListener(&encoded);
        ASSERT_TRUE(encoding->encode(planar(small, 0), false));

        GstIterator *sinks = gst_bin_iterate_sinks(GST_BIN(encoding->pipeline()));
        GValue item = G_VALUE_INIT;
        ASSERT_EQ(gst_iterator_next(sinks, &item), GST_ITERATOR_OK);
        // Borrowed from the iterator's value, so the pad is fetched before that value is unset.
        auto *sink = GST_ELEMENT(g_value_get_object(&item));
        GstPad *pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
            [](GstPad *pad, GstPadProbeInfo *info, gpointer errorInstead) {
                // Other events, such as caps and segment, must pass or the sink could not handle
                // the stream.
                if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_EOS)
                    return GST_PAD_PROBE_OK;
                // The callback is a plain C function and captures nothing, so the flag travels in
                // the user data pointer: null for false, non-null for true.
                if (errorInstead) {
                    GstElement *element = gst_pad_get_parent_element(pad);
                    GError *error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, "stuck");
                    // Posting takes over the message, and the message holds its own copy of the
                    // error, so the original is freed here.
                    gst_element_post_message(element, gst_message_new_error(GST_OBJECT(element), error, nullptr));
                    g_error_free(error);
                    gst_object_unref(element);
                }
                // The sink posts its end-of-stream message only on seeing this event, so dropping
                // it means the pipeline does not report an end.
                return GST_PAD_PROBE_DROP;
            },
            GINT_TO_POINTER(c.errorInstead), nullptr);
        gst_object_unref(pad);
        g_value_unset(&item);
        gst_iterator_free(sinks);

        std::ostringstream log;
        std::streambuf *console = std::clog.rdbuf(log.rdbuf());
        // The limit lies far above the 100 ms time-out and far below the hour, so an error that
        // failed to end the drain would abort here.
        endWithin(*encoding, std::chrono::seconds(60));
        // Restored before the checks, so that std::clog does not keep a buffer that dies with this
        // iteration, even when an assertion returns early.
        std::clog.rdbuf(console);
        EXPECT_NE(log.str().find(c.logged), std::string::npos) << log.str();
        // Stopped all the same, and the end reported once.
        EXPECT_EQ(encoding->pipeline(), nullptr);
        EXPECT_EQ(encoded.ends, 1);
        EXPECT_EQ(encoded.framesAfterEnd, 0);
        ASSERT_TRUE(encoding->encode(planar(small, 0), false));
        EXPECT_NE(encoding->pipeline(), nullptr);
        // The new stream is still running, and locals are destroyed in reverse order, the listener
        // before the encoder. Without this, the drain in the encoder's destructor would report to
        // a destroyed object.
        encoding->setListener(nullptr);
    }
}
