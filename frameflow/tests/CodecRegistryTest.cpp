/*
 * Checks how the codec manager base class registers codecs, hands out a limited number of objects
 * for each, and decides whether a codec supports given metadata. Stub coders do no coding; they
 * are built with the manager and a description, which lets the base classes take an instance on
 * creation and give it back on destruction. Some tests read that traffic from the log, which a
 * scoped object captures. Every test fills a manager of its own, and the order of registration
 * matters where a codec is looked up by type.
 */
#include "frameflow/internal/BaseCodecManager.h"
#include "frameflow/internal/BaseVideoDecoder.h"
#include "frameflow/internal/BaseVideoEncoder.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

using namespace Talvor::FrameFlow;
using namespace Talvor::FrameFlow::Internal;

namespace {

class StubDecoder : public BaseVideoDecoder {
public:
    using BaseVideoDecoder::BaseVideoDecoder;
    bool init(VideoDecoderMetadata) override { return true; }
    std::vector<PixelFormat> getSupportedPixelFormats() override { return {}; }
    bool decode(const std::uint8_t *, std::size_t, std::uint64_t, FrameType, void (*)(void *), void *) override
    {
        return false;
    }
    void flush() override {}
    void drain() override {}
    void stop() override {}
    std::string getParameterRange(VideoDecoderParameter) const override { return {}; }
    std::string getParameter(VideoDecoderParameter) const override { return {}; }
    bool setParameter(VideoDecoderParameter, const std::string &) override { return false; }
};

class StubEncoder : public BaseVideoEncoder {
public:
    using BaseVideoEncoder::BaseVideoEncoder;
    bool init(VideoEncoderMetadata) override { return true; }
    std::vector<PixelFormat> getSupportedPixelFormats() override { return {}; }
    bool encode(std::shared_ptr<const YCbCrFrame>, bool) override { return false; }
    bool encode(std::shared_ptr<const RawImageFrame>, bool) override { return false; }
    bool encode(std::shared_ptr<const Frame>, bool) override { return false; }
    void setBitrate(std::uint32_t) override {}
    std::string getParameterRange(VideoEncoderParameter) const override { return {}; }
    std::string getParameter(VideoEncoderParameter) const override { return {}; }
    bool setParameter(VideoEncoderParameter, const std::string &) override { return false; }
};

class StubCodecManager : public BaseCodecManager {
public:
    bool init() override { return true; }
    std::shared_ptr<VideoEncoder> createVideoEncoderInternal(BaseCodecManager *manager,
                                                             const VideoCodecDesc &desc) override
    {
        // The manager goes into the object because its slot is returned there when the object
        // dies; the tests see this as a release line in the log.
        return std::make_shared<StubEncoder>(manager, desc);
    }
    std::shared_ptr<VideoDecoder> createVideoDecoderInternal(BaseCodecManager *manager,
                                                             const VideoCodecDesc &desc) override
    {
        return std::make_shared<StubDecoder>(manager, desc);
    }

    void add(CodecType type, bool encoder, const std::string &id, int maxInstances, bool hardware)
    {
        // Every codec added here accepts sizes from 176x144 to 4096x4096 with an alignment of 2x2;
        // the support and extended info tests rely on these numbers.
        addCodec(VideoCodecDesc({type, encoder, id, 1, maxInstances, hardware}, {{176, 144}, {4096, 4096}}, {2, 2}));
    }
};

// Collects what the modules write to std::clog for the life of the object.
class CapturedLog {
public:
    CapturedLog()
        : m_previous(std::clog.rdbuf(m_text.rdbuf()))
    {
    }
    // The old buffer must be back before m_text is destroyed, or std::clog would keep writing into
    // a dead buffer.
    ~CapturedLog() { std::clog.rdbuf(m_previous); }
    std::string text() const { return m_text.str(); }

private:
    // Must stay declared before m_previous: members are built in this order, and the initialiser
    // of m_previous already uses the buffer of m_text.
    std::ostringstream m_text;
    std::streambuf *m_previous;
};

} // namespace

TEST(CodecRegistry, LimitsObjectsOfOneCodecToItsInstances)
{
    StubCodecManager manager;
    // With a limit of one, the first object uses up the codec, so the second request must fail and
    // be logged.
    manager.add(CodecType::H264, false, "h264-dec", 1, true);
    CapturedLog log;

    auto first = manager.createVideoDecoderById("h264-dec");
    ASSERT_TRUE(first);
    EXPECT_FALSE(manager.isCodecIdAvailable("h264-dec"));
    EXPECT_FALSE(manager.createVideoDecoderById("h264-dec"));
    EXPECT_NE(log.text().find(" -- codec h264-dec is not available\n"), std::string::npos) << log.text();
    EXPECT_FALSE(manager.videoDecoderAvailable(CodecType::H264, false));

    first.reset();
    EXPECT_TRUE(manager.isCodecIdAvailable("h264-dec"));
    // The temporary decoder dies at the end of this statement, so its slot is free again at once.
    // The number in the log lines is the count in use after the step: 1 after acquiring, 0 after
    // releasing.
    EXPECT_TRUE(manager.createVideoDecoderById("h264-dec"));
    EXPECT_NE(log.text().find(" -- acquire h264-dec of 1\n"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find(" -- release h264-dec of 0\n"), std::string::npos) << log.text();
}

TEST(CodecRegistry, UnknownIdsGiveNothingAndSayNothing)
{
    StubCodecManager manager;
    // One codec is registered so that the lookups search a list that is not empty. Unlike a codec
    // that is in use, an unknown id must leave no line in the log.
    manager.add(CodecType::VP8, true, "vp8-enc", 2, true);
    CapturedLog log;
    EXPECT_FALSE(manager.createVideoEncoderById("nobody"));
    EXPECT_FALSE(manager.createVideoDecoderById("nobody"));
    EXPECT_FALSE(manager.isCodecIdAvailable("nobody"));
    EXPECT_FALSE(manager.getVideoCodecExtendedInfo("nobody"));
    EXPECT_EQ(log.text(), "");
}

TEST(CodecRegistry, CreatesTheFirstAvailableCodecOfATypeInRegistrationOrder)
{
    StubCodecManager manager;
    manager.add(CodecType::VP8, true, "vp8-sw", 1, false);
    manager.add(CodecType::VP8, true, "vp8-hw", 1, true);
    manager.add(CodecType::VP8, false, "vp8-dec", 1, true);
    CapturedLog log;

    EXPECT_EQ(manager.listCodecs().size(), 3u);
    EXPECT_EQ(manager.listCodecs()[1].id, "vp8-hw");
    // The flag demands hardware, so the search passes over vp8-sw although it was registered
    // first.
    auto hardware = manager.createVideoEncoder(CodecType::VP8, true);
    ASSERT_TRUE(hardware);
    EXPECT_EQ(hardware->getInfo().id, "vp8-hw");
    EXPECT_FALSE(manager.videoEncoderAvailable(CodecType::VP8, true));
    auto software = manager.createVideoEncoder(CodecType::VP8, false);
    ASSERT_TRUE(software);
    EXPECT_EQ(software->getInfo().id, "vp8-sw");
    // Both VP8 encoders are still held by the variables above, so none is left to create.
    EXPECT_FALSE(manager.createVideoEncoder(CodecType::VP8, false));
    EXPECT_FALSE(manager.createVideoEncoder(CodecType::H264, false));
    // The decoder has its own slot and is not affected by the encoders in use.
    EXPECT_TRUE(manager.videoDecoderAvailable(CodecType::VP8, true));
}

TEST(CodecRegistry, ExtendedInfoComesFromAShortLivedObject)
{
    StubCodecManager manager;
    manager.add(CodecType::VP9, false, "vp9-dec", 1, true);
    const auto info = manager.getVideoCodecExtendedInfo("vp9-dec");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->getSizeRange().largest.width, 4096);
    EXPECT_EQ(info->getAlignment().height, 2);
    // The codec has a single instance, so this would fail if the query for its information kept an
    // object alive.
    EXPECT_TRUE(manager.isCodecIdAvailable("vp9-dec"));
}

TEST(CodecRegistry, SupportScansEncodersWhenNoIdIsGiven)
{
    StubCodecManager manager;
    manager.add(CodecType::H264, true, "h264-sw", 1, false);
    VideoEncoderMetadata metadata;
    metadata.codecType = CodecType::H264;
    metadata.width = 1280;
    metadata.height = 720;
    // An empty id asks about the registered encoders of the metadata's type. Naming a codec does
    // not lift the hardware demand, so h264-sw is refused just as the scan is.
    EXPECT_TRUE(manager.videoEncoderSupports("", metadata, false));
    EXPECT_FALSE(manager.videoEncoderSupports("", metadata, true));
    EXPECT_FALSE(manager.videoEncoderSupports("h264-sw", metadata, true));

    manager.add(CodecType::H264, true, "h264-hw", 1, true);
    EXPECT_TRUE(manager.videoEncoderSupports("", metadata, true));
    EXPECT_TRUE(manager.videoEncoderSupports("h264-hw", metadata, true));
    metadata.codecType = CodecType::VP9;
    EXPECT_FALSE(manager.videoEncoderSupports("", metadata, false));
    // Asking about support must not leave a slot taken, and each encoder has just one.
    EXPECT_TRUE(manager.isCodecIdAvailable("h264-hw"));
    EXPECT_TRUE(manager.isCodecIdAvailable("h264-sw"));
}

TEST(CodecSupport, LimitsTheAreaNotEachSide)
{
    StubCodecManager manager;
    manager.add(CodecType::H264, false, "dec", 1, true);
    manager.add(CodecType::H264, true, "enc", 1, true);
    // The upper limit is an area of 4096 x 4096 = 16777216, so 8192x2048 just fits although one
    // side is longer than 4096. The lower limit holds for each side: 100x720 has area enough, yet
    // its width is below 176. In 32 bits 65536 x 65537 would wrap to 65536, a value between both
    // limit areas, so the product needs a wider type.
    const struct {
        CodecType type;
        std::int32_t width, height, stride;
        bool supported;
    } cases[] = {
        {CodecType::H264, 8192, 2048, 0, true},
        {CodecType::H264, 4096, 4096, 0, true},
        {CodecType::H264, 4097, 4096, 0, false},
        {CodecType::H264, 100, 720, 0, false},
        {CodecType::H264, 176, 143, 0, false},
        {CodecType::VP8, 1280, 720, 0, false},
        // Metadata whose area overflows 32 bits is refused, not wrapped into range.
        {CodecType::H264, 65536, 65537, 0, false},
    };
    for (const auto &c : cases) {
        VideoDecoderMetadata decoding;
        decoding.codecType = c.type;
        decoding.width = static_cast<std::uint32_t>(c.width);
        decoding.height = static_cast<std::uint32_t>(c.height);
        EXPECT_EQ(manager.videoDecoderSupports("dec", decoding, false), c.supported) << c.width << "x" << c.height;
        VideoEncoderMetadata encoding;
        encoding.codecType = c.type;
        encoding.width = c.width;
        encoding.height = c.height;
        EXPECT_EQ(manager.videoEncoderSupports("enc", encoding, false), c.supported) << c.width << "x" << c.height;
    }

    VideoEncoderMetadata strided;
    strided.codecType = CodecType::H264;
    strided.width = 100;
    strided.height = 720;
    // For an encoder a given stride stands in for the width: 1280 passes where the width of 100
    // was refused above.
    strided.stride = 1280;
    EXPECT_TRUE(manager.videoEncoderSupports("enc", strided, false));
}

TEST(CodecSupport, RefusesEverythingForANegativeRange)
{
    StubCodecManager manager;
    // Registers directly because add() fixes the size range. 640x480 would pass a plain signed
    // comparison with these limits, so the refusal must come from the negative width itself.
    manager.addCodec(VideoCodecDesc({CodecType::H264, false, "dec", 1, 1, true}, {{-1, 0}, {4096, 4096}}, {}));
    VideoDecoderMetadata metadata;
    metadata.codecType = CodecType::H264;
    metadata.width = 640;
    metadata.height = 480;
    EXPECT_FALSE(manager.videoDecoderSupports("dec", metadata, false));
}
