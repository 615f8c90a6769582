/*
 * Tests the built GStreamer codec module from outside, as a shared library: loaded into this
 * process through ModuleLoader, and used by the probe and round-trip programs in child processes.
 * The first test looks at the codecs, the objects made from them and the exported symbols; the
 * others judge a child by its exit code and its printed text. Other ranks are tried in a child,
 * because GStreamer reads them from the environment when it starts and the module's discovery
 * happens once per process. Each test begins with missingFactories(), which also initialises
 * GStreamer.
 */
#include "frameflow-loader/ModuleLoader.h"

#include "support/Process.h"
#include "support/TempDir.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>

using namespace Talvor::FrameFlow;

namespace {

const std::string gstModule = std::string(FRAMEFLOW_MODULE_DIR) + "/libframeflow-gstreamer-codec.so";

// The order counts: the tests compare whole lists, and one of them drops the H.264 decoder by
// leaving out the first entry.
const std::vector<std::string> allCodecs = {
    "gstreamer:decoder:hw:video/x-h264", "gstreamer:encoder:hw:video/x-h264", "gstreamer:decoder:hw:video/x-vp8",
    "gstreamer:encoder:hw:video/x-vp8",  "gstreamer:decoder:hw:video/x-vp9",  "gstreamer:encoder:hw:video/x-vp9",
};

// Has a side effect the tests need: it sets the registry path and then calls gst_init(), in that
// order because gst_init() reads the variable. Later calls of gst_init() change nothing. An empty
// result means that no element is missing.
std::string missingFactories()
{
    g_setenv("GST_REGISTRY", FRAMEFLOW_GST_REGISTRY, TRUE);
    gst_init(nullptr, nullptr);
    std::string missing;
    for (const char *name : {"avdec_h264", "x264enc", "vp8dec", "vp8enc", "vp9dec", "vp9enc"}) {
        if (GstElementFactory *factory = gst_element_factory_find(name))
            gst_object_unref(factory);
        else
            missing += std::string(missing.empty() ? "" : ", ") + name;
    }
    return missing;
}

// The codec lines frameflow-probe prints for the module, under the given ranks.
std::vector<std::string> probedCodecs(const std::optional<std::string> &ranks)
{
    TestSupport::Process::Options options;
    options.env["GST_REGISTRY"] = std::string(FRAMEFLOW_GST_REGISTRY);
    // Acts on the child's own GStreamer only, so the ranks in this process stay as they are.
    options.env["GST_PLUGIN_FEATURE_RANK"] = ranks;
    const auto result = TestSupport::Process::run({FRAMEFLOW_PROBE, gstModule}, options);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Sought as one piece, so the line breaks and the order of the two lines are checked as well.
    EXPECT_NE(result.out.find("module " + gstModule + " priority 0\n  cameras none\n"), std::string::npos)
        << result.out;
    std::vector<std::string> ids;
    const std::string marker = "  codec \"";
    // The marker is 9 characters long. Found at 20, it puts the start of the id at 29; a closing
    // quote at 32 then gives an id of 3 characters. The next search begins one past the last hit,
    // so the same line is not found twice.
    for (auto at = result.out.find(marker); at != std::string::npos; at = result.out.find(marker, at + 1)) {
        const auto start = at + marker.size();
        ids.push_back(result.out.substr(start, result.out.find('"', start) - start));
    }
    return ids;
}

} // namespace

TEST(GstCodecModule, OffersItsCodecsThroughTheLoader)
{
    if (auto missing = missingFactories(); !missing.empty())
        GTEST_SKIP() << "GStreamer elements not installed: " << missing;
    ModuleLoader loader;
    // load() answers with a message, and an empty one means success.
    ASSERT_EQ(loader.load(gstModule), "");
    ASSERT_EQ(loader.modules().size(), 1u);
    EXPECT_EQ(loader.modules().front().priority, 0);
    // This module brings codecs only, so its camera manager is null.
    EXPECT_FALSE(loader.modules().front().module->getCameraManager());
    auto codecs = loader.codecManager();
    ASSERT_TRUE(codecs);
    std::vector<std::string> ids;
    for (const auto &codec : codecs->listCodecs())
        ids.push_back(codec.id);
    EXPECT_EQ(ids, allCodecs);
    // Discovery happened once: the same static manager, nothing probed again.
    EXPECT_EQ(loader.modules().front().module->getCodecManager().get(), codecs.get());
    EXPECT_TRUE(codecs->init());
    EXPECT_EQ(codecs->listCodecs().size(), allCodecs.size());

    // The manager's creators make the module's own decoders and encoders.
    auto decoder = codecs->createVideoDecoderById("gstreamer:decoder:hw:video/x-vp8");
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->getInfo().id, "gstreamer:decoder:hw:video/x-vp8");
    EXPECT_EQ(decoder->getParameter(VideoDecoderParameter::Implementation), "hardware");
    // Chosen by type this time, not by id; the only H.264 encoder in the list has to come back.
    auto encoder = codecs->createVideoEncoder(CodecType::H264, true);
    ASSERT_TRUE(encoder);
    EXPECT_EQ(encoder->getInfo().id, "gstreamer:encoder:hw:video/x-h264");
    EXPECT_EQ(encoder->getParameter(VideoEncoderParameter::BitrateMode), "constant");

    // With RTLD_NOLOAD a handle comes back only if the library is already in the process, so this
    // looks at the copy the loader opened. The handle counts as one more reference, which
    // dlclose() returns.
    void *module = ::dlopen(gstModule.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    EXPECT_NE(::dlsym(module, "FrameFlowModule"), nullptr);
    // The mangled name of the function Talvor::FrameFlow::FrameFlowCodecPluginManager(), which has
    // to be visible outside the module.
    EXPECT_NE(::dlsym(module, "_ZN6Talvor9FrameFlow27FrameFlowCodecPluginManagerEv"), nullptr);
    // The manager class behind it has to stay hidden: its init() must not be found among the
    // exported symbols.
    EXPECT_EQ(::dlsym(module, "_ZN6Talvor9FrameFlow15GstCodecManager4initEv"), nullptr);
    ::dlclose(module);
}

TEST(GstCodecModule, LeavesOutADecoderRankedBelowPrimary)
{
    if (auto missing = missingFactories(); !missing.empty())
        GTEST_SKIP() << "GStreamer elements not installed: " << missing;
    // The run without ranks gives the measure for the next one, so that a difference can come from
    // the rank alone.
    EXPECT_EQ(probedCodecs(std::nullopt), allCodecs);
    auto ids = probedCodecs("avdec_h264:secondary");
    // Secondary lies below primary, so the first entry, the H.264 decoder, goes and the other five
    // keep their order.
    EXPECT_EQ(ids, std::vector<std::string>(allCodecs.begin() + 1, allCodecs.end()));
}

TEST(FrameflowRoundtrip, BringsEveryCameraPictureBackWithItsTime)
{
    if (auto missing = missingFactories(); !missing.empty())
        GTEST_SKIP() << "GStreamer elements not installed: " << missing;
    TestSupport::Process::Options options;
    options.env["GST_REGISTRY"] = std::string(FRAMEFLOW_GST_REGISTRY);
    const auto result =
        TestSupport::Process::run({FRAMEFLOW_ROUNDTRIP, "--frames", "12", FRAMEFLOW_MODULE_DIR}, options);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Each fragment is sought by itself. A leading line break ties it to the start of a line, and
    // a fragment that stops early, such as the one ending in "times ", leaves the figures after it
    // open.
    for (const char *line : {"camera \"dummy:rear\" (Dummy camera) 640x480 at 30 fps, YUV420Planar\n",
                             "encoder \"gstreamer:encoder:hw:video/x-h264\"\n", "\nin: 12 pictures 640x480, times ",
                             "\nencoded: 12 frames, 1 key, ", "\nout: 12 pictures 640x480, in display order\n",
                             "\ntimes: 12 of 12 pictures out carry the time of a picture in\n"})
        EXPECT_NE(result.out.find(line), std::string::npos) << line << "\nnot in:\n" << result.out;
}

// A damaged copy of a module beside the sound ones is named and skipped; the pictures still go round.
TEST(FrameflowRoundtrip, SkipsADamagedModuleOfItsFolder)
{
    if (auto missing = missingFactories(); !missing.empty())
        GTEST_SKIP() << "GStreamer elements not installed: " << missing;
    const TestSupport::TempDir modules("frameflow-modules");
    for (const char *name : {"libframeflow-dummy.so", "libframeflow-gstreamer-codec.so"})
        std::filesystem::copy_file(std::string(FRAMEFLOW_MODULE_DIR) + "/" + name, modules / name);
    std::filesystem::copy_file(modules / "libframeflow-dummy.so", modules / "libframeflow-cut.so");
    // The first 4096 bytes keep the ELF header, so the file still begins like a library although
    // the rest is gone.
    std::filesystem::resize_file(modules / "libframeflow-cut.so", 4096);
    TestSupport::Process::Options options;
    options.env["GST_REGISTRY"] = std::string(FRAMEFLOW_GST_REGISTRY);
    const auto result =
        TestSupport::Process::run({FRAMEFLOW_ROUNDTRIP, "--frames", "4", modules.path().string()}, options);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The message has to name the full path; the reason after the last colon is left open.
    EXPECT_NE(result.err.find("frameflow-roundtrip: " + (modules / "libframeflow-cut.so").string() +
                              ": damaged module, not loaded: "),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.out.find("\ntimes: 4 of 4 pictures out carry the time of a picture in\n"), std::string::npos)
        << result.out;
}
