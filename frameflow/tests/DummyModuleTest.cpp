/*
 * Tests the built dummy module from outside: loaded through the module loader, opened as a shared
 * library, and listed by the probe tool in a child process. The in-process tests share one loader,
 * which loads the module on first use, and open their own cameras from its camera manager. Frames
 * arrive on a capture thread and go to listener objects, so the tests wait on conditions with a
 * long limit and count the threads of the process to see captures end. The last tests feed the
 * probe damaged modules and odd files, and check the help of the command line tools.
 */
#include "frameflow-loader/ModuleLoader.h"

#include "support/Process.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <mutex>
#include <sys/stat.h>

using namespace Talvor::FrameFlow;
using TestSupport::waitFor;

namespace {

// Only ends a hang: the camera delivers a frame every 33 ms.
constexpr auto patience = std::chrono::seconds(30);

// The probe prints module paths as it was given them, so this exact spelling is also part of the
// expected output.
const std::string dummyModule = std::string(FRAMEFLOW_MODULE_DIR) + "/libframeflow-dummy.so";

// The dummy module, loaded once for every test of this file through the loader stand-in.
ModuleLoader &loader()
{
    // Created on the first call, by which time dummyModule has been initialised. The object is not
    // deleted, so the loader's destructor does not run at exit.
    static ModuleLoader *shared = [] {
        auto *loader = new ModuleLoader;
        const std::string refused = loader->load(dummyModule);
        EXPECT_EQ(refused, "");
        return loader;
    }();
    return *shared;
}

std::shared_ptr<CameraManager> cameras()
{
    return loader().cameraManager();
}

std::size_t threadCount()
{
    // Linux lists one folder here for each thread of the process, so tests compare counts taken
    // before and after a capture instead of expecting a fixed number.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto &task : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// Keeps every frame it is handed, with the time it came.
class FrameCollector : public CameraListener {
public:
    void onCameraFrame(std::shared_ptr<GraphicBuffer> buffer) override
    {
        // The lock is still held while onFrame runs. A callback must therefore not call size(),
        // at() or waitForFrames() on the same collector, which would lock the mutex twice; it gets
        // the count as its argument instead.
        std::lock_guard<std::mutex> lock(m_lock);
        m_frames.push_back(std::move(buffer));
        if (onFrame)
            onFrame(m_frames.size());
    }

    std::size_t size()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_frames.size();
    }
    std::shared_ptr<GraphicBuffer> at(std::size_t index)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_frames.at(index);
    }
    bool waitForFrames(std::size_t count)
    {
        // Waits for at least this many frames; more may have arrived by the time it returns.
        return waitFor([&] { return size() >= count; }, patience);
    }

    // Set this before the collector becomes a listener: the capture thread reads it, and no lock
    // guards an assignment.
    std::function<void(std::size_t)> onFrame;

private:
    std::mutex m_lock;
    // Holding the buffers keeps their pictures valid after a restart or stop, and the list only
    // grows, so an index once valid stays valid.
    std::vector<std::shared_ptr<GraphicBuffer>> m_frames;
};

// Holds the only reference to a camera and lets it go on the first frame.
class ReleasingListener : public CameraListener {
public:
    void onCameraFrame(std::shared_ptr<GraphicBuffer>) override
    {
        ++calls;
        // Nothing may touch the camera after this, since it can be the last reference and destroy
        // the camera in the middle of its own callback.
        held.reset();
    }

    // Filled in before the capture starts; from then on the capture thread resets it.
    std::shared_ptr<Camera> held;
    std::atomic<int> calls{0};
};

const std::uint8_t *bytes(const void *pointer)
{
    // Byte pointers let the tests index planes by sample and subtract the plane addresses of two
    // frames.
    return static_cast<const std::uint8_t *>(pointer);
}

} // namespace

TEST(DummyModule, OffersOneCameraManagerAndNoCodecs)
{
    ASSERT_EQ(loader().modules().size(), 1u);
    EXPECT_EQ(loader().modules().front().priority, -100);
    EXPECT_FALSE(loader().modules().front().module->getCodecManager());
    EXPECT_FALSE(loader().codecManager());
    ASSERT_TRUE(cameras());
    EXPECT_EQ(cameras()->getNumberOfCameras(), 1);

    CameraInfo info;
    ASSERT_TRUE(cameras()->getCameraInfo(0, info));
    EXPECT_EQ(info.id, "dummy:rear");
    EXPECT_EQ(info.name, "Dummy camera");
    EXPECT_EQ(info.provider, "dummy");
    // Index 1 is one past the only camera; the call must fail and leave these values as they are.
    CameraInfo untouched{"kept", "", "", 7};
    EXPECT_FALSE(cameras()->getCameraInfo(1, untouched));
    EXPECT_EQ(untouched.id, "kept");
}

TEST(DummyModule, ExportsOnlyItsEntriesForTheLoader)
{
    // The module has to be in memory already, because RTLD_NOLOAD below returns a handle only for
    // a library that is loaded. That handle still counts as a reference, which the dlclose at the
    // end gives back.
    loader();
    void *module = ::dlopen(dummyModule.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    using ToString = std::string (*)(PixelFormat);
    // dlsym knows nothing of C++ types, so the mangled name and the cast must both match the
    // function's real signature.
    auto text = reinterpret_cast<ToString>(::dlsym(module, "_ZN6Talvor9FrameFlow8toStringB5cxx11ENS0_11PixelFormatE"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text(PixelFormat::XRGB32), "BX24");
    EXPECT_NE(::dlsym(module, "_ZN6Talvor9FrameFlow22FrameFlowPluginManagerEv"), nullptr);
    EXPECT_NE(::dlsym(module, "FrameFlowModule"), nullptr);
    // The base library stays inside the module.
    EXPECT_EQ(::dlsym(module, "_ZN6Talvor9FrameFlow8Internal16BaseCodecManager14acquireCodecIdERKNSt7__cxx1112basic_"
                              "stringIcSt11char_traitsIcESaIcEEE"),
              nullptr);
    ::dlclose(module);
}

TEST(DummyModule, ListsFortyThreeCapabilitiesAtThirtyFramesPerSecond)
{
    // The entry put in beforehand must be replaced, not added to: the list has 43 entries and
    // starts with 192x108.
    std::vector<CameraCapability> capabilities{{1, 1, 1}};
    ASSERT_TRUE(cameras()->queryCapabilities("any id", capabilities));
    ASSERT_EQ(capabilities.size(), 43u);
    EXPECT_EQ(capabilities[0].width, 192);
    EXPECT_EQ(capabilities[0].height, 108);
    // Entry 20 is entry 0 turned on its side, which pins the place of the portrait sizes in the
    // list.
    EXPECT_EQ(capabilities[20].width, 108);
    EXPECT_EQ(capabilities[20].height, 192);
    EXPECT_EQ(capabilities[39].width, 1080);
    EXPECT_EQ(capabilities[39].height, 1920);
    EXPECT_EQ(capabilities[42].width, 4096);
    EXPECT_EQ(capabilities[42].height, 4096);
    for (const auto &capability : capabilities)
        EXPECT_EQ(capability.frameRate, 30);

    const auto formats = cameras()->getSupportedFormats("");
    ASSERT_EQ(formats.size(), 3u);
    EXPECT_EQ(formats[0].format, PixelFormat::I420);
    EXPECT_EQ(formats[1].format, PixelFormat::YUV420Planar);
    EXPECT_EQ(formats[2].format, PixelFormat::YCbCrFlexible);

    // 1900x1000 is not in the list; 1920x1080 is the nearest entry.
    CameraCapabilityEx closest{};
    ASSERT_TRUE(cameras()->findClosestCapability("dummy:rear", PixelFormat::I420, {1900, 1000, {30000, 1001}}, closest,
                                                 CameraCapabilityPriority::WidthHeightFrameRate));
    EXPECT_EQ(closest.width, 1920);
    EXPECT_EQ(closest.height, 1080);
}

TEST(DummyCamera, RefusesUnsupportedFormatsAndEmptyCapabilities)
{
    // An empty id opens the same camera as its real id, but each call returns an object of its
    // own.
    auto first = cameras()->openCamera("");
    auto second = cameras()->openCamera("dummy:rear");
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    CameraInfo info;
    ASSERT_TRUE(first->getInfo(info));
    EXPECT_EQ(info.id, "dummy:rear");
    EXPECT_EQ(first->getParameter(CameraParameter{}), "");
    EXPECT_FALSE(first->setParameter(CameraParameter{}, "1"));

    // The first two rows have a valid size and a format that is not offered; the others have an
    // offered format with one field that is zero or negative.
    const struct {
        CameraCapability capability;
        PixelFormat format;
    } refused[] = {
        {{640, 480, 30}, PixelFormat::YUV420SemiPlanar},
        {{640, 480, 30}, PixelFormat::NV12},
        {{0, 480, 30}, PixelFormat::I420},
        {{640, -1, 30}, PixelFormat::I420},
        {{640, 480, 0}, PixelFormat::I420},
    };
    // Counted after both cameras are open, so a difference later could only come from a refused
    // start that left a thread behind.
    const std::size_t threads = threadCount();
    for (const auto &c : refused) {
        EXPECT_FALSE(first->startCapture(c.capability, c.format))
            << c.capability.width << "x" << c.capability.height << "@" << c.capability.frameRate;
        EXPECT_FALSE(first->captureStarted());
    }
    EXPECT_EQ(threadCount(), threads);
    // Stopping a camera that is not capturing counts as success.
    EXPECT_TRUE(first->stopCapture());
}

TEST(DummyCamera, DeliversAScrollingCheckerboardEveryThirtyThreeMilliseconds)
{
    auto camera = cameras()->openCamera("dummy:rear");
    FrameCollector frames;
    camera->setListener(&frames);
    ASSERT_TRUE(camera->startCapture(CameraCapability{1920, 1080, 30}, PixelFormat::YCbCrFlexible));
    EXPECT_TRUE(camera->captureStarted());
    ASSERT_TRUE(frames.waitForFrames(5));
    ASSERT_TRUE(camera->stopCapture());
    EXPECT_FALSE(camera->captureStarted());

    // A busy machine can only lengthen the intervals after the 33 ms pause, never every one of
    // them by a further pause.
    const std::size_t delivered = frames.size();
    // Timestamps are in microseconds, so 33000 is the 33 ms pause. Each interval must reach it,
    // while the shortest must stay below two pauses; with five frames or more there are at least
    // four intervals to choose from.
    std::int64_t shortest = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = 1; i < delivered; ++i) {
        const std::int64_t interval = frames.at(i)->timestamp - frames.at(i - 1)->timestamp;
        EXPECT_GE(interval, 33000) << "frame " << i;
        shortest = std::min(shortest, interval);
    }
    EXPECT_LT(shortest, 66000);

    const auto buffer = frames.at(0);
    EXPECT_EQ(buffer->width, 1920);
    EXPECT_EQ(buffer->height, 1080);
    // A buffer of the flexible format has no plain pixel format and can be mapped just one way:
    // map() and mapFrame() return nothing, and mapYCbCr() returns the same mapping on a second
    // call.
    EXPECT_EQ(buffer->pixelFormat, PixelFormat::Invalid);
    EXPECT_FALSE(buffer->map());
    EXPECT_FALSE(buffer->mapFrame());
    const auto frame0 = buffer->mapYCbCr();
    ASSERT_TRUE(frame0);
    EXPECT_EQ(buffer->mapYCbCr(), frame0);
    // Rows are twice as long as the picture is wide, 3840 for 1920 in luma and 1920 for 960 in
    // chroma, which leaves room to scroll by moving the start of the picture.
    EXPECT_EQ(frame0->yStride, 3840);
    EXPECT_EQ(frame0->cStride, 1920);
    EXPECT_EQ(frame0->chromaStep, 1);
    EXPECT_EQ(frame0->width, 1920);
    EXPECT_EQ(frame0->height, 1080);
    EXPECT_EQ(static_cast<std::int64_t>(frame0->timestamp), buffer->timestamp);

    const int width = 1920, height = 1080;
    const std::uint8_t *y = bytes(frame0->y);
    // The squares are 1920 / 6 = 320 pixels wide and 1080 / 8 = 135 rows high. One step right or
    // one step down changes 128 to 255, and both steps together lead back to 128.
    EXPECT_EQ(y[0], 128);
    EXPECT_EQ(y[width / 6], 255);
    EXPECT_EQ(y[(height / 8) * frame0->yStride], 255);
    EXPECT_EQ(y[(height / 8) * frame0->yStride + width / 6], 128);
    // Cb goes from 0 at the left edge to 255 at sample 480, the middle of its 960 samples. Cr is 0
    // in the top row and above 250 in row 539, the last of 540.
    EXPECT_EQ(bytes(frame0->cb)[0], 0);
    EXPECT_EQ(bytes(frame0->cb)[width / 4], 255);
    EXPECT_EQ(bytes(frame0->cr)[0], 0);
    EXPECT_GT(bytes(frame0->cr)[539 * frame0->cStride], 250);

    // 1920 / (4 × 30) = 16 pixels a frame; the chroma planes move half as far.
    const auto frame1 = frames.at(1)->mapYCbCr();
    // The difference is meaningful because both frames point into the same picture memory;
    // scrolling copies nothing.
    EXPECT_EQ(bytes(frame1->y) - y, 16);
    EXPECT_EQ(bytes(frame1->cb) - bytes(frame0->cb), 8);
    EXPECT_EQ(bytes(frame1->cr) - bytes(frame0->cr), 8);
}

TEST(DummyCamera, RestartsAtAnotherSizeOnTheSameThread)
{
    auto camera = cameras()->openCamera("dummy:rear");
    FrameCollector frames;
    camera->setListener(&frames);
    const std::size_t threads = threadCount();
    ASSERT_TRUE(camera->startCapture(CameraCapability{640, 480, 30}, PixelFormat::I420));
    ASSERT_TRUE(frames.waitForFrames(2));
    EXPECT_EQ(threadCount(), threads + 1);

    // Starts again without a stop in between. The old capture has to end by itself, or two extra
    // threads would remain instead of one.
    ASSERT_TRUE(camera->startCapture(CameraCapabilityEx{320, 240, {15, 1}}, PixelFormat::YUV420Planar));
    // A joined thread stays in /proc/self/task until the kernel has reaped it, a moment later.
    EXPECT_TRUE(waitFor([&] { return threadCount() == threads + 1; }, patience)) << threadCount();
    ASSERT_TRUE(waitFor([&] { return frames.at(frames.size() - 1)->width == 320; }, patience));
    // Frames of the old size may still arrive before the restart, so this takes the index of a
    // frame already known to be 320 wide. The one after it is 320 wide too.
    const std::size_t restartedAt = frames.size() - 1;
    ASSERT_TRUE(frames.waitForFrames(restartedAt + 2));
    EXPECT_TRUE(camera->stopCapture());
    EXPECT_TRUE(waitFor([&] { return threadCount() == threads; }, patience)) << threadCount();

    // Time runs on from the first start, and the frames delivered before keep their picture.
    EXPECT_GT(frames.at(restartedAt)->timestamp, frames.at(0)->timestamp);
    const auto before = frames.at(0)->mapYCbCr();
    EXPECT_EQ(before->width, 640);
    // 640 / 6 is 106.67, cut to 106, so one is added to land past the edge of the first square.
    // The picture is read after the restart and the stop, which shows that old buffers keep their
    // memory.
    EXPECT_EQ(bytes(before->y)[640 / 6 + 1], 255);
    const auto after = frames.at(restartedAt + 1)->mapYCbCr();
    EXPECT_EQ(after->width, 320);
    EXPECT_EQ(after->yStride, 640);
    EXPECT_TRUE(camera->stopCapture());
}

TEST(DummyCamera, CallsNoListenerOnceItIsCleared)
{
    auto camera = cameras()->openCamera("dummy:rear");
    std::atomic<bool> cleared{false};
    std::atomic<int> lateCalls{0};
    FrameCollector first;
    // Runs on the capture thread, hence the atomics. A call counts as late when it comes after
    // setListener(nullptr) has returned, so that call must wait for a delivery in progress.
    first.onFrame = [&](std::size_t) {
        if (cleared)
            ++lateCalls;
    };
    camera->setListener(&first);
    ASSERT_TRUE(camera->startCapture(CameraCapability{192, 108, 30}, PixelFormat::I420));
    ASSERT_TRUE(first.waitForFrames(2));
    camera->setListener(nullptr);
    cleared = true;

    // The capture was not stopped, so frames reaching a second listener show that the first was
    // silent because it was cleared, not because frames had ended.
    FrameCollector second;
    camera->setListener(&second);
    ASSERT_TRUE(second.waitForFrames(2));
    EXPECT_EQ(lateCalls, 0);
    // Needed before the function ends: the collectors are destroyed before the camera, which is
    // still capturing.
    camera->setListener(nullptr);
}

TEST(DummyCamera, EndsItsThreadWhenStoppedOrReleasedFromAListener)
{
    const std::size_t threads = threadCount();
    {
        auto camera = cameras()->openCamera("dummy:rear");
        FrameCollector frames;
        // This stops the camera from its own capture thread. A thread cannot join itself, so
        // stopCapture() must return here without waiting for the thread to end.
        frames.onFrame = [&](std::size_t count) {
            if (count == 2)
                camera->stopCapture();
        };
        camera->setListener(&frames);
        ASSERT_TRUE(camera->startCapture(CameraCapability{192, 108, 30}, PixelFormat::I420));
        ASSERT_TRUE(waitFor([&] { return !camera->captureStarted(); }, patience));
        ASSERT_TRUE(waitFor([&] { return threadCount() == threads; }, patience));
        // The stop came during the second delivery, so a third frame must not follow.
        EXPECT_EQ(frames.size(), 2u);
        // The collector is declared after the camera and dies first, so it has to be detached.
        camera->setListener(nullptr);
    }

    // The application's last reference goes while a frame is being delivered: the camera ends on
    // its own capture thread.
    std::weak_ptr<Camera> watched;
    // Lives outside the block because the camera calls it after the block has ended. The weak
    // pointer shows when the camera is gone without keeping it alive.
    ReleasingListener releasing;
    {
        auto camera = cameras()->openCamera("dummy:rear");
        watched = camera;
        releasing.held = camera;
        camera->setListener(&releasing);
        ASSERT_TRUE(camera->startCapture(CameraCapability{192, 108, 30}, PixelFormat::I420));
    }
    EXPECT_TRUE(waitFor([&] { return watched.expired() && threadCount() == threads; }, patience));
    EXPECT_EQ(releasing.calls, 1);
}

TEST(FrameflowProbe, ListsTheDummyModule)
{
    // Given a folder, the probe finds the module itself. Note that I420 is printed as YU12 in the
    // expected list of formats.
    const auto result = TestSupport::Process::run({FRAMEFLOW_PROBE, FRAMEFLOW_MODULE_DIR});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string &out = result.out;
    EXPECT_NE(out.find("module " + dummyModule + " priority -100\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  cameras 1\n  camera 0 id \"dummy:rear\" name \"Dummy camera\" provider \"dummy\"\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("    formats YU12 YUV420Planar YCbCrFlexible\n    capabilities 43\n"
                       "    capability 192x108 30 fps\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("    capability 4096x4096 30 fps\n  codecs none\n"), std::string::npos) << out;

    // A path that does not exist gives exit code 1 and exactly one line on standard error.
    const auto missing = TestSupport::Process::run({FRAMEFLOW_PROBE, "/nonexistent/module.so"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "frameflow-probe: /nonexistent/module.so: missing module, not loaded\n");
}

namespace {

namespace fs = std::filesystem;

std::string fileBytes(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators copy the raw bytes, where formatted reading would skip white space.
    // A file that cannot be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path &path, const std::string &bytes)
{
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the probe opens it.
    std::ofstream(path, std::ios::binary) << bytes;
}

// The dummy module with its loadable segment `index` moved 16 MiB further into the file, keeping
// its alignment: a segment that the file no longer holds, behind headers that still fit.
std::string withSegmentPastTheEnd(std::string module, int index)
{
    // Expects a whole 64-bit ELF file, as the headers are read without a check of the length. They
    // are copied out and back with memcpy because the string's bytes need not be aligned for these
    // structs.
    Elf64_Ehdr header;
    std::memcpy(&header, module.data(), sizeof header);
    int loadable = 0;
    for (int entry = 0; entry < header.e_phnum; ++entry) {
        const std::size_t at = header.e_phoff + std::size_t(entry) * header.e_phentsize;
        Elf64_Phdr program;
        std::memcpy(&program, module.data() + at, sizeof program);
        // The counter moves only on loadable segments, since the first test skips the others
        // before it is reached. For index 2 the first two are passed over as 0 and 1, and the
        // third is changed.
        if (program.p_type != PT_LOAD || loadable++ != index)
            continue;
        program.p_offset += 16 << 20;
        std::memcpy(module.data() + at, &program, sizeof program);
    }
    return module;
}

} // namespace

// Each damaged module is named and skipped, and the sound module given after it is still listed.
TEST(FrameflowProbe, NamesEveryModuleItCannotLoadAndLoadsTheOthers)
{
    const TestSupport::TempDir folder("frameflow-damaged");
    const std::string sound = fileBytes(dummyModule);
    const struct {
        const char *name;
        // A std::function, because the makers capture the bytes of the sound module, which a plain
        // function pointer could not carry.
        std::function<void(const fs::path &)> make;
    } cases[] = {
        {"cut to 4096 bytes", [&](const fs::path &path) { writeBytes(path, sound.substr(0, 4096)); }},
        {"cut inside its program headers", [&](const fs::path &path) { writeBytes(path, sound.substr(0, 300)); }},
        {"cut to its file header", [&](const fs::path &path) { writeBytes(path, sound.substr(0, 64)); }},
        {"a writable segment past its end",
         [&](const fs::path &path) { writeBytes(path, withSegmentPastTheEnd(sound, 2)); }},
    };
    TestSupport::Process::Options options;
    // Only ends a hang: a FIFO would keep dlopen waiting for a writer.
    options.timeout = std::chrono::seconds(30);
    int number = 0;
    // The cuts fall at different depths. At 64 bytes just the ELF file header is left; at 300 a
    // program header table that starts right behind it would keep four entries of 56 bytes and
    // part of a fifth. The last case has its full length and intact headers, but a segment offset
    // beyond the end.
    for (const auto &damaged : cases) {
        SCOPED_TRACE(damaged.name);
        const fs::path path = folder / ("libframeflow-damaged-" + std::to_string(++number) + ".so");
        damaged.make(path);
        // The damaged module comes first, so the listing of the sound one shows that the probe
        // carries on after a failure. The exit code is still 1.
        const auto result = TestSupport::Process::run({FRAMEFLOW_PROBE, path.string(), dummyModule}, options);
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_NE(result.err.find("frameflow-probe: " + path.string() + ": damaged module, not loaded: "),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.out.find("module " + dummyModule + " priority -100\n  cameras 1\n"), std::string::npos)
            << result.out;
    }

    // In a folder every "*.so" that is no module is named and skipped, whatever it is, and the sound
    // copy beside them listed.
    const TestSupport::TempDir modules("frameflow-modules");
    writeBytes(modules / "libframeflow-cut.so", sound.substr(0, 4096));
    // Opening a FIFO to read blocks until a writer comes, so the probe must look at the type of
    // the file first.
    ASSERT_EQ(::mkfifo((modules / "libframeflow-fifo.so").c_str(), 0600), 0);
    // The expected message calls this a character device, so the probe has to judge the link by
    // its target.
    fs::create_symlink("/dev/zero", modules / "libframeflow-zero.so");
    fs::create_directory(modules / "libframeflow-folder.so");
    fs::copy_file(dummyModule, modules / "libframeflow-dummy.so");
    const auto result = TestSupport::Process::run({FRAMEFLOW_PROBE, modules.path().string()}, options);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    // The text for the cut module ends without a newline because a detail follows it; the other
    // three must match to the end of the line.
    for (const auto &[file, why] : {std::pair{"libframeflow-cut.so", "damaged module, not loaded: "},
                                    {"libframeflow-fifo.so", "no module file, not loaded: a FIFO\n"},
                                    {"libframeflow-folder.so", "no module file, not loaded: a folder\n"},
                                    {"libframeflow-zero.so", "no module file, not loaded: a character device\n"}})
        EXPECT_NE(result.err.find("frameflow-probe: " + (modules / file).string() + ": " + why), std::string::npos)
            << result.err;
    EXPECT_NE(result.out.find("module " + (modules / "libframeflow-dummy.so").string() + " priority -100\n"),
              std::string::npos)
        << result.out;
}

TEST(FrameflowTools, PrintTheirUsageOnStandardOutputForHelp)
{
    for (const char *tool : {FRAMEFLOW_PROBE, FRAMEFLOW_ROUNDTRIP}) {
        SCOPED_TRACE(tool);
        const auto help = TestSupport::Process::run({tool, "--help"});
        EXPECT_EQ(help.exitCode, 0) << help.err;
        // rfind with position 0 can match only at the very start, so this means that the output
        // begins with the usage text.
        EXPECT_EQ(help.out.rfind("usage: ", 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");
        const auto wrong = TestSupport::Process::run({tool, "--no-such-option"});
        // Wrong usage exits with 2, apart from the 1 for modules that were not loaded, and its
        // usage text goes to standard error, so standard output stays empty.
        EXPECT_EQ(wrong.exitCode, 2);
        EXPECT_EQ(wrong.err.rfind("usage: ", 0), 0u) << wrong.err;
        EXPECT_EQ(wrong.out, "");
    }
}
