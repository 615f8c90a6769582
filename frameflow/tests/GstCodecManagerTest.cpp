/*
 * Checks GstCodecManager against the GStreamer elements installed on the machine: the caps it
 * builds, its search for a child in a bin, and which decoders and encoders it registers by factory
 * rank. The fixture sets up GStreamer once with a registry path of its own, ProbingCodecManager
 * lists what discovery found, and ScopedRank changes a rank that discovery then reads. Ranks
 * belong to the whole process, so a test has to change them before init() and put them back for
 * the tests after it.
 */
#include "GstCodecManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Talvor::FrameFlow;

namespace {

// The registry alone; the codec objects are not asked for here.
class ProbingCodecManager : public GstCodecManager {
public:
    std::shared_ptr<VideoEncoder> createVideoEncoderInternal(Internal::BaseCodecManager *,
                                                             const Internal::VideoCodecDesc &) override
    {
        return nullptr;
    }
    std::shared_ptr<VideoDecoder> createVideoDecoderInternal(Internal::BaseCodecManager *,
                                                             const Internal::VideoCodecDesc &) override
    {
        return nullptr;
    }

    // Keeps the order of listCodecs(), since the tests compare the ids place by place.
    std::vector<std::string> ids() const
    {
        std::vector<std::string> ids;
        for (const auto &codec : listCodecs())
            ids.push_back(codec.id);
        return ids;
    }
};

// Lowers a factory's rank for the life of the object.
class ScopedRank {
public:
    // A factory that is not installed leaves m_factory null; both constructor and destructor then
    // do nothing and the object tests false. Otherwise the reference from the lookup is held until
    // the destructor.
    ScopedRank(const char *factoryName, guint rank)
        : m_factory(gst_element_factory_find(factoryName))
    {
        if (!m_factory)
            return;
        // The old rank has to be read before it is overwritten, as the destructor restores it from
        // m_rank.
        m_rank = gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(m_factory));
        gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(m_factory), rank);
    }
    ~ScopedRank()
    {
        if (!m_factory)
            return;
        gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(m_factory), m_rank);
        gst_object_unref(m_factory);
    }
    explicit operator bool() const { return m_factory != nullptr; }

private:
    GstElementFactory *m_factory;
    guint m_rank = 0;
};

class GstCodecManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A registry of this build tree's own, so that no other GStreamer user's cache is touched.
        g_setenv("GST_REGISTRY", FRAMEFLOW_GST_REGISTRY, TRUE);
        // gst_init() reads GST_REGISTRY, so the variable has to be set before this call.
        gst_init(nullptr, nullptr);
    }

    // Takes over the caller's reference and drops it after printing, so that a call returning new
    // caps can be wrapped in a single expression. Null is printed as "(null)" because
    // gst_caps_to_string() has no text of that kind for the comparisons below.
    static std::string text(GstCaps *caps)
    {
        if (!caps)
            return "(null)";
        gchar *printed = gst_caps_to_string(caps);
        std::string result(printed);
        g_free(printed);
        gst_caps_unref(caps);
        return result;
    }

    // The names of those elements that are not installed, for a skip message.
    static std::string missingFactories(std::initializer_list<const char *> names)
    {
        // Stays empty when all are there. With vp8enc and vp9enc absent it becomes "vp8enc,
        // vp9enc".
        std::string missing;
        for (const char *name : names) {
            // The lookup returns a reference, which has to be given back even though only its
            // existence matters.
            if (GstElementFactory *factory = gst_element_factory_find(name))
                gst_object_unref(factory);
            else
                missing += std::string(missing.empty() ? "" : ", ") + name;
        }
        return missing;
    }
};

} // namespace

TEST_F(GstCodecManagerTest, BuildsCapsFromCodecTypesAndMetadata)
{
    EXPECT_STREQ(GstCodecManager::codecTypeToGstMime(CodecType::VP9), "video/x-vp9");
    EXPECT_EQ(GstCodecManager::codecTypeToGstMime(CodecType::None), nullptr);
    // A number the mapping does not know has to end in null, just as None does.
    EXPECT_EQ(GstCodecManager::codecTypeToGstMime(static_cast<CodecType>(9)), nullptr);
    EXPECT_EQ(text(GstCodecManager::codecTypeToGstCaps(CodecType::None)), "(null)");
    EXPECT_EQ(text(GstCodecManager::codecTypeToGstCaps(CodecType::VP8)), "video/x-vp8");
    // H.264 and H.265 can be framed by start codes or by length prefixes, so their caps have to
    // name the stream format; the VP8 caps above carry no such field.
    EXPECT_EQ(text(GstCodecManager::codecTypeToGstCaps(CodecType::H264)),
              "video/x-h264, stream-format=(string)byte-stream");
    EXPECT_EQ(text(GstCodecManager::codecTypeToGstCaps(CodecType::H265)),
              "video/x-h265, stream-format=(string)byte-stream");

    VideoDecoderMetadata decoding;
    decoding.codecType = CodecType::VP9;
    decoding.width = 320;
    decoding.framerate = 25;
    // Only what was set appears: 25 becomes the fraction 25/1, and the height, which was not set,
    // is left out.
    EXPECT_EQ(text(GstCodecManager::videoMetadataToGstCaps(decoding)),
              "video/x-vp9, framerate=(fraction)25/1, width=(int)320");
    decoding.codecType = CodecType::None;
    EXPECT_EQ(text(GstCodecManager::videoMetadataToGstCaps(decoding)), "(null)");

    VideoEncoderMetadata encoding;
    encoding.codecType = CodecType::H264;
    encoding.width = 1280;
    encoding.height = 720;
    // For an encoder the caps describe raw I420 pictures, so the H.264 set above does not show in
    // them.
    EXPECT_EQ(text(GstCodecManager::videoMetadataToGstCaps(encoding)),
              "video/x-raw, width=(int)1280, height=(int)720, format=(string)I420");
}

TEST_F(GstCodecManagerTest, FindsABinsFirstChildOfAFactory)
{
    GstElement *bin = gst_bin_new("bin");
    GstElement *first = gst_element_factory_make("identity", "first");
    GstElement *queue = gst_element_factory_make("queue", nullptr);
    GstElement *second = gst_element_factory_make("identity", "second");
    // The bin takes over the floating references, so the one unref of the bin at the end covers
    // the children still in it.
    gst_bin_add_many(GST_BIN(bin), first, queue, second, nullptr);

    // A bin lists its children newest first.
    EXPECT_EQ(GstCodecManager::findElementInBin(GST_BIN(bin), "identity"), second);
    // The bin's reference to second goes with this call, so the pointer is not to be used
    // afterwards.
    gst_bin_remove(GST_BIN(bin), second);
    EXPECT_EQ(GstCodecManager::findElementInBin(GST_BIN(bin), "identity"), first);
    // This child was given no name of its own, so the hit shows that the search goes by factory.
    EXPECT_EQ(GstCodecManager::findElementInBin(GST_BIN(bin), "queue"), queue);
    EXPECT_EQ(GstCodecManager::findElementInBin(GST_BIN(bin), "multiqueue"), nullptr);
    EXPECT_EQ(GstCodecManager::findElementInBin(nullptr, "queue"), nullptr);
    EXPECT_EQ(GstCodecManager::findElementInBin(GST_BIN(bin), nullptr), nullptr);
    gst_object_unref(bin);
}

TEST_F(GstCodecManagerTest, RegistersTheCodecsOfPrimaryRankInOrder)
{
    // Each of these elements stands behind one of the six ids expected below, so without one the
    // test is skipped instead of failing.
    if (auto missing = missingFactories({"avdec_h264", "x264enc", "vp8dec", "vp8enc", "vp9dec", "vp9enc"});
        !missing.empty())
        GTEST_SKIP() << "GStreamer elements not installed: " << missing;
    ProbingCodecManager manager;
    ASSERT_TRUE(manager.init());
    // The whole list is compared: the decoder before the encoder of the same type, and H.264
    // before VP8 before VP9.
    EXPECT_EQ(manager.ids(), (std::vector<std::string>{
                                 "gstreamer:decoder:hw:video/x-h264",
                                 "gstreamer:encoder:hw:video/x-h264",
                                 "gstreamer:decoder:hw:video/x-vp8",
                                 "gstreamer:encoder:hw:video/x-vp8",
                                 "gstreamer:decoder:hw:video/x-vp9",
                                 "gstreamer:encoder:hw:video/x-vp9",
                             }));
    const auto codecs = manager.listCodecs();
    // Index 0 is the H.264 decoder, index 3 the VP8 encoder; they differ in instances, 16 to 4,
    // and in rank, 2 to 1.
    EXPECT_EQ(codecs[0].maxInstances, 16);
    EXPECT_EQ(codecs[0].rank, 2);
    EXPECT_TRUE(codecs[0].hardware);
    EXPECT_EQ(codecs[3].maxInstances, 4);
    EXPECT_EQ(codecs[3].rank, 1);
    EXPECT_TRUE(codecs[3].encoder);
    EXPECT_TRUE(manager.isCodecIdAvailable("gstreamer:decoder:hw:video/x-vp9"));

    // Discovery runs once: a rank changed afterwards changes nothing.
    ScopedRank lowered("vp9enc", GST_RANK_SECONDARY);
    ASSERT_TRUE(manager.init());
    // With vp9enc lowered, a second discovery could lose an entry or add the list again; the count
    // of 6 rules both out.
    EXPECT_EQ(manager.ids().size(), 6u);
}

TEST_F(GstCodecManagerTest, LeavesOutCodecsBelowPrimaryRank)
{
    // On Debian avdec_h264 is the one H.264 decoder of primary rank.
    if (auto missing = missingFactories({"avdec_h264", "x264enc"}); !missing.empty())
        GTEST_SKIP() << "GStreamer elements not installed: " << missing;
    // Has to stand before init(), which is when the ranks are read.
    ScopedRank secondary("avdec_h264", GST_RANK_SECONDARY);
    ProbingCodecManager manager;
    ASSERT_TRUE(manager.init());
    const auto ids = manager.ids();
    ASSERT_FALSE(ids.empty());
    // Nothing holds the decoder's place: the list closes up and the encoder comes first.
    EXPECT_EQ(ids.front(), "gstreamer:encoder:hw:video/x-h264");
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "gstreamer:decoder:hw:video/x-h264"), 0);

    GstElementFactory *factory = gst_element_factory_find("avdec_h264");
    // The fields are data, next and prev, so this is a list of one factory on the stack, with no
    // node to free.
    GList single = {factory, nullptr, nullptr};
    EXPECT_FALSE(GstCodecManager::hwCodecIsSupported(&single));
    // Set by hand, yet the test leaves no trace: the destructor of secondary restores the rank
    // from before the test.
    gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(factory), GST_RANK_PRIMARY);
    EXPECT_TRUE(GstCodecManager::hwCodecIsSupported(&single));
    // In GLib a null pointer is the empty list, and an empty list supports nothing.
    EXPECT_FALSE(GstCodecManager::hwCodecIsSupported(nullptr));
    gst_object_unref(factory);
}
