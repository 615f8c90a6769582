/*
 * Runs GstVideoDecoder on real streams and checks what reaches its listener: number, times and
 * sizes of the pictures, and their bytes against a decode by gst-launch-1.0. A child process makes
 * each stream, which is then cached in the build tree; a test feeds it frame by frame while the
 * listener classes collect the pictures on GStreamer's streaming thread, under a lock. The end of
 * stream arrives through the main context, so a test that drains keeps a MainContextThread alive,
 * except the one that wants the time-out. Results are read after drain(), with the listener taken
 * off.
 */
#include "GstVideoDecoder.h"
#include "GstVideoDecoderSink.h"
#include "MainContextThread.h"

#include "support/Process.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using Talvor::FrameFlow::CodecType;
using Talvor::FrameFlow::GraphicBuffer;
using Talvor::FrameFlow::MainContextThread;
using Talvor::FrameFlow::VideoCodecInfo;
using Talvor::FrameFlow::VideoDecoderListener;
using Talvor::FrameFlow::VideoDecoderMetadata;
using Talvor::FrameFlow::VideoDecoderParameter;
using Decoder = Talvor::FrameFlow::GstVideoDecoder;

namespace {

// Also fixes the file names, frame-00 to frame-59, and the size expected of the reference.
constexpr int streamFrames = 60;

// Collects what a decoder hands its listener.
class DecodedPictures : public VideoDecoderListener {
public:
    void onDecodedGraphicBuffer(std::shared_ptr<GraphicBuffer> buffer) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        timestamps.push_back(buffer->timestamp);
        sizes.emplace_back(buffer->width, buffer->height);
    }
    void onDecoderParameterChanged(VideoDecoderParameter parameter, const std::string &value) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Changes of other parameters are let go; only the crop is compared.
        if (parameter == VideoDecoderParameter::CropRectangle)
            crops.push_back(value);
    }
    std::size_t count()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return timestamps.size();
    }

    // The tests read these without the lock, which holds only once the decoder has let go of the
    // listener.
    std::vector<std::int64_t> timestamps;
    std::vector<std::pair<int, int>> sizes;
    std::vector<std::string> crops;

private:
    std::mutex m_lock;
};

class GstVideoDecoderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_setenv("GST_REGISTRY", FRAMEFLOW_GST_REGISTRY, TRUE);
        gst_init(nullptr, nullptr);
    }

    void SetUp() override
    {
        // A skip in SetUp() leaves out the test body, so the tests can count on these elements,
        // including those that only gst-launch-1.0 uses to make the streams.
        for (const char *name :
             {"x264enc", "avdec_h264", "decodebin3", "h264parse", "vp8enc", "vp8dec", "vp9enc", "vp9dec"}) {
            GstElementFactory *factory = gst_element_factory_find(name);
            if (!factory)
                GTEST_SKIP() << "GStreamer element " << name << " is not installed";
            gst_object_unref(factory);
        }
    }

    // 60 frames of a 320×240 stream, each in a file of its own, and gst-launch-1.0's own decode of
    // them as packed I420 pictures: made once per build tree.
    struct Stream {
        std::vector<std::vector<std::uint8_t>> frames;
        // All pictures one after the other without padding, so picture i begins at i times the
        // size of one picture.
        std::vector<std::uint8_t> reference;
    };
    // The words in encode follow the raw video in the pipeline and have to end with one buffer per
    // frame, as each buffer becomes a file. The element named by decoder makes the reference.
    static Stream stream(const std::string &name, const std::vector<std::string> &encode, const std::string &decoder)
    {
        const fs::path folder = fs::path(FRAMEFLOW_TEST_STREAMS) / (name + "-320x240");
        if (!fs::exists(folder / "done")) {
            // The process id keeps test processes that run side by side from writing into one
            // another's folder.
            const fs::path scratch = folder.string() + "." + std::to_string(::getpid());
            fs::create_directories(scratch);
            std::vector<std::string> argv = {"gst-launch-1.0",
                                             "-q",
                                             "videotestsrc",
                                             "num-buffers=" + std::to_string(streamFrames),
                                             "!",
                                             "video/x-raw,format=I420,width=320,height=240,framerate=30/1",
                                             "!"};
            argv.insert(argv.end(), encode.begin(), encode.end());
            // The tee sends the same encoded buffers to the files and to the reference decoder, so
            // the reference belongs to exactly these frames. Each branch needs its queue, or one
            // sink waiting for data could hold up the other.
            for (const std::string &part : std::vector<std::string>{
                     "!", "tee", "name=t", "!", "queue", "!", "multifilesink",
                     "location=" + (scratch / "frame-%02d").string(), "t.", "!", "queue", "!", decoder, "!",
                     "video/x-raw,format=I420", "!", "filesink", "location=" + (scratch / "reference.i420").string()})
                argv.push_back(part);
            const auto made = TestSupport::Process::run(argv);
            EXPECT_EQ(made.exitCode, 0) << made.err;
            // The marker is made inside the scratch folder, so it appears under the final name
            // together with the frames.
            std::ofstream(scratch / "done");
            std::error_code raced;
            // Renaming is a single step, so other processes see no folder or a filled one. If
            // another process was first, the rename fails because its folder is not empty; the
            // error is ignored, this process's scratch folder is deleted and the other's folder is
            // read.
            fs::rename(scratch, folder, raced);
            fs::remove_all(scratch, raced);
        }
        const auto read = [](const fs::path &path) {
            std::ifstream file(path, std::ios::binary);
            // A file that cannot be opened gives an empty vector and no error, so the tests check
            // what they get.
            return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        };
        Stream made;
        for (int i = 0; i < streamFrames; ++i) {
            char file[32];
            // Has to match the pattern given to multifilesink: 7 gives frame-07.
            std::snprintf(file, sizeof(file), "frame-%02d", i);
            made.frames.push_back(read(folder / file));
        }
        made.reference = read(folder / "reference.i420");
        return made;
    }

    // 60 access units of a 320×240 H.264 byte stream.
    static std::vector<std::vector<std::uint8_t>> h264Stream()
    {
        // Without B-frames the decoding order is the display order, so pictures can be matched to
        // frames by position. h264parse with alignment=au makes every buffer, and with it every
        // file, one whole access unit.
        return stream("h264",
                      {"x264enc", "bframes=0", "key-int-max=30", "tune=zerolatency", "!", "h264parse", "!",
                       "video/x-h264,stream-format=byte-stream,alignment=au"},
                      "avdec_h264")
            .frames;
    }

    static std::shared_ptr<Decoder> h264Decoder() { return decoder(CodecType::H264); }
    static std::shared_ptr<Decoder> decoder(CodecType type)
    {
        // The size limits and the alignment below come back as text in ExposesReadOnlyParameters,
        // so a change here has to be made there as well.
        VideoCodecInfo info{type, false, "gstreamer:decoder:hw:", 2, 16, true};
        return std::make_shared<Decoder>(
            nullptr, Talvor::FrameFlow::Internal::VideoCodecDesc(info, {{176, 144}, {4096, 4096}}, {8, 8}));
    }
};

} // namespace

TEST_F(GstVideoDecoderTest, DecodesAnH264StreamInOrderWithItsTimestamps)
{
    const auto stream = h264Stream();
    ASSERT_EQ(stream.size(), static_cast<std::size_t>(streamFrames));
    // Declared before the decoder, so it is destroyed after it and can serve the main context for
    // as long as the decoder lives.
    MainContextThread mainContext;
    auto decoder = h264Decoder();
    DecodedPictures pictures;
    decoder->setListener(&pictures);
    VideoDecoderMetadata metadata;
    metadata.codecType = CodecType::H264;
    metadata.width = 320;
    metadata.height = 240;
    ASSERT_TRUE(decoder->init(metadata));

    int released = 0;
    // A lambda without captures converts to a plain function pointer, so the counter travels as
    // the untyped pointer passed along with it.
    const auto release = [](void *count) { ++*static_cast<int *>(count); };
    for (int i = 0; i < streamFrames; ++i) {
        const auto &frame = stream[static_cast<std::size_t>(i)];
        ASSERT_FALSE(frame.empty());
        // Steps of 33333 microseconds make about 30 frames a second, so frame 59 gets 2966647. The
        // start at 1000000 shows that times are handed on as given and not counted from 0. Every
        // frame goes in as Delta, the first one too, although it is a key frame.
        ASSERT_TRUE(decoder->decode(frame.data(), frame.size(), 1000000 + std::uint64_t(i) * 33333,
                                    Talvor::FrameFlow::FrameType::Delta, release, &released))
            << "frame " << i;
    }
    // Checked before the drain: the input is given back without waiting for the end of the stream.
    EXPECT_EQ(released, streamFrames);
    // The end of stream comes through the main context: the drain does not run into its time-out.
    const auto drainStart = std::chrono::steady_clock::now();
    decoder->drain();
    // Four seconds lie clearly under the time-out of five.
    EXPECT_LT(std::chrono::steady_clock::now() - drainStart, std::chrono::seconds(4));
    // pictures was declared after the decoder and is destroyed before it, so the decoder has to
    // let go of it first.
    decoder->setListener(nullptr);

    std::string seen;
    for (auto t : pictures.timestamps)
        seen += std::to_string(t) + " ";
    // The count is asserted before the loop uses it as an index; on failure the message lists the
    // times that did arrive.
    ASSERT_EQ(pictures.timestamps.size(), static_cast<std::size_t>(streamFrames)) << seen;
    for (int i = 0; i < streamFrames; ++i)
        EXPECT_EQ(pictures.timestamps[static_cast<std::size_t>(i)], 1000000 + i * 33333) << "picture " << i;
    EXPECT_EQ(pictures.sizes.front(), std::make_pair(320, 240));
    ASSERT_FALSE(pictures.crops.empty());
    EXPECT_EQ(pictures.crops.front(), "(0,0,320,240)");
    EXPECT_EQ(decoder->getParameter(VideoDecoderParameter::CropRectangle), "(0,0,320,240)");

    // After a flush the decoder starts a new pipeline with the next frame.
    DecodedPictures again;
    decoder->setListener(&again);
    decoder->flush();
    // Feeding starts again at frame 0, because a new pipeline can only begin at a key frame.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(decoder->decode(stream[static_cast<std::size_t>(i)].data(),
                                    stream[static_cast<std::size_t>(i)].size(), std::uint64_t(i),
                                    Talvor::FrameFlow::FrameType::Delta, nullptr, nullptr));
    // Three pictures may still be on their way; without the drain the count below could come too
    // early.
    decoder->drain();
    decoder->setListener(nullptr);
    EXPECT_EQ(again.timestamps.size(), 3u);
}

// Keeps every decoded picture as packed I420.
class PictureCopies : public VideoDecoderListener {
public:
    void onDecodedGraphicBuffer(std::shared_ptr<GraphicBuffer> buffer) override
    {
        auto frame = buffer->mapYCbCr();
        std::vector<std::uint8_t> picture;
        // Only planar chroma can be copied as I420. Another layout or a failed mapping stores an
        // empty picture, so times and pictures keep the same positions and the comparison fails
        // for that picture.
        if (frame && frame->chromaStep == 1) {
            const auto rows = [&](const void *plane, int stride, int width, int height) {
                for (int row = 0; row < height; ++row) {
                    // Rows are found by stride but copied by width, which drops the padding: with
                    // a stride of 384 and a width of 320, row 2 begins at byte 768 and gives 320
                    // bytes.
                    const auto *start = static_cast<const std::uint8_t *>(plane) + std::size_t(row) * stride;
                    picture.insert(picture.end(), start, start + width);
                }
            };
            rows(frame->y, frame->yStride, frame->width, frame->height);
            // Halves are rounded up for odd sizes; here each chroma plane has 160 × 120 bytes.
            rows(frame->cb, frame->cStride, (frame->width + 1) / 2, (frame->height + 1) / 2);
            rows(frame->cr, frame->cStride, (frame->width + 1) / 2, (frame->height + 1) / 2);
        }
        // Taken only now, as the copying above works on a local vector.
        std::lock_guard<std::mutex> lock(m_lock);
        timestamps.push_back(buffer->timestamp);
        pictures.push_back(std::move(picture));
    }

    std::vector<std::int64_t> timestamps;
    std::vector<std::vector<std::uint8_t>> pictures;

private:
    std::mutex m_lock;
};

TEST_F(GstVideoDecoderTest, DecodesPicturesEqualToGStreamersOwnDecode)
{
    const struct {
        CodecType type;
        const char *name;
        std::vector<std::string> encode;
        const char *decoder;
    } codecs[] = {
        {CodecType::H264,
         "h264",
         {"x264enc", "bframes=0", "key-int-max=30", "tune=zerolatency", "!", "h264parse", "!",
          "video/x-h264,stream-format=byte-stream,alignment=au"},
         "avdec_h264"},
        {CodecType::VP8, "vp8", {"vp8enc", "deadline=1"}, "vp8dec"},
        {CodecType::VP9, "vp9", {"vp9enc", "deadline=1", "cpu-used=8"}, "vp9dec"},
    };
    // One main context serves the three decoders, which run one after the other.
    MainContextThread mainContext;
    for (const auto &codec : codecs) {
        SCOPED_TRACE(codec.name);
        const Stream source = stream(codec.name, codec.encode, codec.decoder);
        // 76800 bytes of luma and twice 19200 of chroma make 115200.
        constexpr std::size_t pictureSize = 320 * 240 * 3 / 2;
        // Demands all 6912000 bytes. With a shorter reference the slices taken below would run
        // past its end.
        ASSERT_EQ(source.reference.size(), streamFrames * pictureSize);
        auto decoding = decoder(codec.type);
        PictureCopies copies;
        decoding->setListener(&copies);
        VideoDecoderMetadata metadata;
        metadata.codecType = codec.type;
        metadata.width = 320;
        metadata.height = 240;
        ASSERT_TRUE(decoding->init(metadata));
        for (int i = 0; i < streamFrames; ++i) {
            const auto &frame = source.frames[std::size_t(i)];
            ASSERT_TRUE(decoding->decode(frame.data(), frame.size(), std::uint64_t(i) * 33333,
                                         Talvor::FrameFlow::FrameType::Delta, nullptr, nullptr));
        }
        decoding->drain();
        decoding->setListener(nullptr);
        // A missing picture has to stop the test here, since the loop indexes all 60.
        ASSERT_EQ(copies.pictures.size(), std::size_t(streamFrames));
        for (int i = 0; i < streamFrames; ++i) {
            EXPECT_EQ(copies.timestamps[std::size_t(i)], i * 33333);
            // Picture 2, for example, begins at byte 230400 of the reference.
            const auto expected = source.reference.begin() + std::ptrdiff_t(i * pictureSize);
            // Compared with == inside EXPECT_TRUE, so a failure names the picture and does not
            // print its bytes.
            EXPECT_TRUE(copies.pictures[std::size_t(i)] ==
                        std::vector<std::uint8_t>(expected, expected + std::ptrdiff_t(pictureSize)))
                << "picture " << i;
        }
    }
}

TEST_F(GstVideoDecoderTest, ExposesReadOnlyParameters)
{
    auto decoder = h264Decoder();
    EXPECT_EQ(decoder->getParameter(VideoDecoderParameter::Implementation), "hardware");
    // This decoder was never given a frame, so the crop is still all zeros; the decoding test
    // reads (0,0,320,240) from the same parameter.
    EXPECT_EQ(decoder->getParameter(VideoDecoderParameter::CropRectangle), "(0,0,0,0)");
    EXPECT_EQ(decoder->getParameter(VideoDecoderParameter::SizeRange), "(176,144)-(4096,4096)");
    EXPECT_EQ(decoder->getParameter(VideoDecoderParameter::Alignment), "(8,8)");
    for (auto parameter : {VideoDecoderParameter::Implementation, VideoDecoderParameter::CropRectangle,
                           VideoDecoderParameter::SizeRange, VideoDecoderParameter::Alignment}) {
        // None of the four can be set, whatever the value, and "-" says that there is no range to
        // choose from.
        EXPECT_FALSE(decoder->setParameter(parameter, "software"));
        EXPECT_EQ(decoder->getParameterRange(parameter), "-");
    }
    EXPECT_EQ(decoder->getSupportedPixelFormats(),
              std::vector<Talvor::FrameFlow::PixelFormat>{Talvor::FrameFlow::PixelFormat::YCbCrFlexible});
    // Never started: returns at once.
    decoder->drain();
}

TEST_F(GstVideoDecoderTest, LinksOnlyVideoPads)
{
    // The name has to begin with "video_" in upper or lower case: "video" without the underscore
    // is refused, and so is null.
    const struct {
        const char *name;
        bool video;
    } cases[] = {{"video_0", true}, {"VIDEO_0", true}, {"Video_12", true}, {"audio_0", false},
                 {"video", false},  {"text_0", false}, {nullptr, false}};
    for (const auto &c : cases)
        EXPECT_EQ(Decoder::isVideoPad(c.name), c.video) << (c.name ? c.name : "(null)");
}

TEST_F(GstVideoDecoderTest, CopiesDmabufPicturesUnlessTheEnvironmentSaysZero)
{
    // Only the exact text "0" turns copying off. An unset variable, an empty one and "00" all
    // leave it on, so the value is compared as text and not as a number.
    const struct {
        const char *value;
        bool copy;
    } cases[] = {{nullptr, true}, {"1", true}, {"00", true}, {"", true}, {"0", false}};
    for (const auto &c : cases) {
        // Has to be in place before the sink is created, because the flag is looked at directly
        // afterwards, without a picture decoded.
        TestSupport::ScopedEnv env("FRAMEFLOW_COPY_DECODED_DMABUF",
                                   c.value ? std::optional<std::string>(c.value) : std::nullopt);
        GstElement *element = Talvor::FrameFlow::GstVideoDecoderSink::create(nullptr);
        // A GObject instance begins with its parent's structure, so the element pointer is also
        // the address of the sink.
        EXPECT_EQ(bool(reinterpret_cast<Talvor::FrameFlow::GstVideoDecoderSink *>(element)->copyDmabuf), c.copy)
            << (c.value ? c.value : "(unset)");
        // A new element has only a floating reference. Sinking it gives a full one, and the unref
        // then frees the element.
        gst_object_unref(gst_object_ref_sink(element));
    }
}

// Holds the streaming thread in its first picture until released.
class StalledListener : public VideoDecoderListener {
public:
    void onDecodedGraphicBuffer(std::shared_ptr<GraphicBuffer>) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // The condition covers a release() that came before the wait. As m_free stays true, later
        // pictures pass without stopping.
        m_released.wait(lock, [this] { return m_free; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_free = true;
        m_released.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_released;
    bool m_free = false;
};

TEST_F(GstVideoDecoderTest, TimesOutAStalledDecodeAndADrainWithoutMainContext)
{
    const auto stream = h264Stream();
    ASSERT_EQ(stream.size(), static_cast<std::size_t>(streamFrames));
    VideoDecoderMetadata metadata;
    metadata.codecType = CodecType::H264;
    metadata.width = 320;
    metadata.height = 240;
    const auto release = [](void *count) { ++*static_cast<int *>(count); };

    // Both wait five seconds: the stalled decoder runs beside the drain.
    auto stalledDecoder = h264Decoder();
    StalledListener stalled;
    stalledDecoder->setListener(&stalled);
    ASSERT_TRUE(stalledDecoder->init(metadata));
    // Written by the feeder thread and read here only after join(), so neither this counter nor
    // the two variables below need a lock.
    int stalledReleased = 0;
    bool lastAccepted = true;
    std::chrono::steady_clock::duration lastWait{};
    std::thread feeder([&] {
        // 32 frames go in flight while the listener holds the first picture; the 33rd times out.
        for (int i = 0; i < 32; ++i) {
            const auto &frame = stream[static_cast<std::size_t>(i)];
            if (!stalledDecoder->decode(frame.data(), frame.size(), std::uint64_t(i),
                                        Talvor::FrameFlow::FrameType::Delta, release, &stalledReleased))
                ADD_FAILURE() << "frame " << i << " refused";
        }
        // Only the frame after the 32 is timed; the time spent feeding the others does not count.
        const auto start = std::chrono::steady_clock::now();
        lastAccepted = stalledDecoder->decode(stream[32].data(), stream[32].size(), 32,
                                              Talvor::FrameFlow::FrameType::Delta, release, &stalledReleased);
        lastWait = std::chrono::steady_clock::now() - start;
    });

    // This test has no MainContextThread, so nothing delivers the end of stream and drain() can
    // only end by its time-out.
    auto drained = h264Decoder();
    ASSERT_TRUE(drained->init(metadata));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(drained->decode(stream[static_cast<std::size_t>(i)].data(),
                                    stream[static_cast<std::size_t>(i)].size(), std::uint64_t(i),
                                    Talvor::FrameFlow::FrameType::Delta, nullptr, nullptr));
    const auto drainStart = std::chrono::steady_clock::now();
    drained->drain();
    const auto drainTime = std::chrono::steady_clock::now() - drainStart;
    // The lower bound leaves 100 ms for the accuracy of the clocks. The upper one allows for a
    // slow machine but stays below 10 seconds, which two time-outs in a row would take.
    EXPECT_GE(drainTime, std::chrono::milliseconds(4900));
    EXPECT_LT(drainTime, std::chrono::seconds(9));
    // Torn down after the time-out: the next frame starts a new pipeline.
    EXPECT_TRUE(
        drained->decode(stream[0].data(), stream[0].size(), 0, Talvor::FrameFlow::FrameType::Key, nullptr, nullptr));

    // Has to come before the checks below, which read what the thread wrote.
    feeder.join();
    EXPECT_FALSE(lastAccepted);
    EXPECT_GE(lastWait, std::chrono::milliseconds(4900));
    EXPECT_LT(lastWait, std::chrono::seconds(9));
    // The refused frame was given back as well, 32 + 1 = 33: the caller gets its input back
    // whether or not decode() accepts it.
    EXPECT_EQ(stalledReleased, 33);
    // The streaming thread is held in the listener until this call, and a pipeline cannot be taken
    // down before its streaming threads return, so the release comes before stop().
    stalled.release();
    stalledDecoder->stop();
    // stalled is destroyed before stalledDecoder, so the decoder must not keep a pointer to it.
    stalledDecoder->setListener(nullptr);
}
