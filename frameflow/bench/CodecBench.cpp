// The codec-module side of scripts/bench-codec: encodes raw NV12 pictures, or decodes an H.264
// stream, through libframeflow-gstreamer-codec as a camera host loads it.
//
//   frameflow-bench encode MODULE FRAMES.nv12 WIDTH HEIGHT COUNT BITRATE OUT.h264 OUT.sizes
//   frameflow-bench decode MODULE IN.h264 IN.sizes WIDTH HEIGHT
//
// The encoder gets the COUNT pictures and is drained with eos(): every picture must come out as
// an encoded frame. The decoder is drained, and every access unit must come out as a picture.
#include "EncodedFrames.h"
#include "MainContextThread.h"
#include "frameflow-loader/ModuleLoader.h"

#include <glib.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Talvor::FrameFlow;

namespace {

// One thirtieth of a second in microseconds, matching the framerate of 30 given to both codecs.
// Picture 3 is stamped 99999.
constexpr std::uint64_t frameTime = 33333;

// std::exit does not unwind the stack, so codecs, listeners and the loader of the calling function
// are not destroyed on this path.
[[noreturn]] void fail(const std::string &why)
{
    std::fprintf(stderr, "frameflow-bench: %s\n", why.c_str());
    std::exit(1);
}

// Counts what comes out and lets the main thread wait for a number of it.
class Counter {
public:
    void add(std::size_t n = 1)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_count += n;
        m_changed.notify_all();
    }
    // Runs on the decoder's thread, so it only stores the message and wakes the waiter; the main
    // thread ends the program later through count(). A later error replaces an earlier one.
    void fail(const std::string &why)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_error = why;
        m_changed.notify_all();
    }
    std::size_t count()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The qualified name is needed: inside the class, fail would mean the member that only
        // stores the text.
        if (!m_error.empty())
            ::fail(m_error);
        return m_count;
    }
    // False when nothing more came within the time.
    bool waitFor(std::size_t wanted, std::chrono::seconds within)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // An error ends the wait early and then turns the result into false, so false means either
        // too few pictures or an error. The predicate is tested before sleeping, so pictures
        // counted before the call are not missed.
        return m_changed.wait_for(lock, within, [&] { return m_count >= wanted || !m_error.empty(); }) &&
               m_error.empty();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::size_t m_count = 0;
    std::string m_error;
};

// A decoder may deliver mapped frames or graphic buffers, so both callbacks count as one picture.
class DecodedPictures : public VideoDecoderListener {
public:
    void onDecodedFrame(std::shared_ptr<const Frame>) override { counter.add(); }
    void onDecodedGraphicBuffer(std::shared_ptr<GraphicBuffer>) override { counter.add(); }
    void onDecoderError(const std::string &message) override { counter.fail("decoder error: " + message); }

    Counter counter;
};

// The caller supplies the loader so that it outlives the codecs made from the returned manager,
// whose code lives in the loaded module.
std::shared_ptr<CodecManager> loadCodecs(const std::string &module, ModuleLoader &loader)
{
    // An empty string from load() means success; otherwise it holds the reason.
    if (auto why = loader.load(module); !why.empty())
        fail("cannot load " + module + ": " + why);
    auto codecs = loader.codecManager();
    if (!codecs)
        fail(module + " offers no codec manager");
    return codecs;
}

int encode(char **argv)
{
    const int width = std::atoi(argv[4]), height = std::atoi(argv[5]);
    const std::size_t count = std::strtoul(argv[6], nullptr, 10);
    // NV12 takes one and a half bytes per pixel: 640 by 480 gives 460800. The cast comes first so
    // that the product is computed in size_t rather than int.
    const std::size_t pictureSize = std::size_t(width) * height * 3 / 2;
    const int fd = ::open(argv[3], O_RDONLY);
    struct stat status {};
    // Touching a mapping beyond the end of the file would kill the process with SIGBUS, so the
    // size is checked up front. A longer file is accepted, and only its first COUNT pictures are
    // used.
    if (fd < 0 || ::fstat(fd, &status) != 0 || std::size_t(status.st_size) < pictureSize * count)
        fail("cannot read " + std::to_string(count) + " pictures from " + argv[3]);
    // The mapping is kept until the process ends, because the frames below point straight into it.
    auto *pictures = static_cast<const std::uint8_t *>(::mmap(nullptr, status.st_size, PROT_READ, MAP_SHARED, fd, 0));
    if (pictures == MAP_FAILED)
        fail(std::string("cannot map ") + argv[3]);

    MainContextThread mainContext;
    ModuleLoader loader;
    auto encoder = loadCodecs(argv[2], loader)->createVideoEncoder(CodecType::H264, true);
    if (!encoder)
        fail("the module has no H.264 encoder");
    VideoEncoderMetadata metadata;
    metadata.codecType = CodecType::H264;
    metadata.width = width;
    metadata.height = height;
    metadata.stride = width;
    metadata.framerate = 30;
    metadata.bitrate = std::uint32_t(std::strtoul(argv[7], nullptr, 10));
    EncodedFrames stream;
    // Set before init() so that an error raised during the set-up is recorded too.
    encoder->setListener(&stream);
    if (!encoder->init(metadata))
        fail("the encoder refused its metadata");

    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t *y = pictures + i * pictureSize;
        auto picture = std::make_shared<YCbCrFrame>();
        picture->y = y;
        // The chroma plane follows the luma plane and holds Cb and Cr bytes in turn. At 640 by
        // 480, Cb starts at offset 307200 and Cr at 307201, and a step of 2 leads to the next
        // sample of the same kind. A chroma row has half as many pairs of two bytes, hence the
        // same stride as luma.
        picture->cb = y + std::size_t(width) * height;
        picture->cr = y + std::size_t(width) * height + 1;
        picture->yStride = std::uint16_t(width);
        picture->cStride = std::uint16_t(width);
        picture->chromaStep = 2;
        picture->width = std::uint16_t(width);
        picture->height = std::uint16_t(height);
        picture->timestamp = i * frameTime;
        // The cast names the YCbCrFrame overload among the three that encode() has.
        if (!encoder->encode(std::shared_ptr<const YCbCrFrame>(picture), false))
            fail("encoding picture " + std::to_string(i) + " failed");
    }
    // The order matters: eos() brings out the remaining frames, then the listener is detached, and
    // only then is the stream read here without a lock. The stream is declared after the encoder
    // and would be destroyed first, so it must not stay attached.
    encoder->eos();
    encoder->setListener(nullptr);
    encoder.reset();
    // Checked before the count, since an encoder error is the better explanation for missing
    // frames.
    if (!stream.errors.empty())
        fail("encoder error: " + stream.errors.front());
    if (stream.frames.size() != count)
        fail("the encoder gave " + std::to_string(stream.frames.size()) + " frames for " + std::to_string(count) +
             " pictures");

    // The stream file carries no frame sizes of its own, so they go into a second file, one
    // decimal number per line in the same order. decode() cuts the stream apart with that list.
    std::ofstream out(argv[8], std::ios::binary), sizes(argv[9]);
    for (const EncodedFrame &frame : stream.frames) {
        out.write(reinterpret_cast<const char *>(frame.data.data()), std::streamsize(frame.data.size()));
        sizes << frame.data.size() << '\n';
    }
    if (!out || !sizes)
        fail("cannot write the stream");
    std::printf("%zu pictures in, %zu frames out\n", count, stream.frames.size());
    return 0;
}

int decode(char **argv)
{
    std::ifstream in(argv[3], std::ios::binary), sizeList(argv[4]);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::size_t> sizes;
    for (std::size_t size; sizeList >> size;)
        sizes.push_back(size);
    std::size_t total = 0;
    for (std::size_t size : sizes)
        total += size;
    // Unreadable input also ends here, as it gives an empty list or a wrong total. The equality
    // keeps the offset in the loop below within the bytes: sizes 5000, 800 and 700 need exactly
    // 6500.
    if (sizes.empty() || total != bytes.size())
        fail(std::string("the sizes in ") + argv[4] + " do not add up to " + argv[3]);

    MainContextThread mainContext;
    ModuleLoader loader;
    auto decoder = loadCodecs(argv[2], loader)->createVideoDecoder(CodecType::H264, true);
    if (!decoder)
        fail("the module has no H.264 decoder");
    VideoDecoderMetadata metadata;
    metadata.codecType = CodecType::H264;
    metadata.width = std::uint32_t(std::atoi(argv[5]));
    metadata.height = std::uint32_t(std::atoi(argv[6]));
    metadata.framerate = 30;
    DecodedPictures pictures;
    decoder->setListener(&pictures);
    if (!decoder->init(metadata))
        fail("the decoder refused its metadata");
    std::size_t at = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // Only the first access unit is announced as a key frame. No release function is passed
        // because the bytes vector keeps the data alive until this function returns.
        if (!decoder->decode(bytes.data() + at, sizes[i], i * frameTime, i == 0 ? FrameType::Key : FrameType::Delta,
                             nullptr, nullptr))
            fail("decoding frame " + std::to_string(i) + " failed");
        at += sizes[i];
    }
    decoder->drain();
    // Pictures arrive on the decoder's threads, so the count is waited for even after drain(). If
    // a decoder error ended the wait, count() reports that error and exits before this message is
    // built.
    if (!pictures.counter.waitFor(sizes.size(), std::chrono::seconds(10)))
        fail(std::to_string(pictures.counter.count()) + " pictures came out of " + std::to_string(sizes.size()) +
             " frames");
    // The listener is declared after the decoder and is destroyed before it, so it has to be
    // detached first.
    decoder->setListener(nullptr);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    // Ten counts the program name, the mode and eight arguments; decode has five, hence seven.
    // Wrong usage returns 2, while a failed run exits with 1.
    if (mode == "encode" && argc == 10)
        return encode(argv);
    if (mode == "decode" && argc == 7)
        return decode(argv);
    std::fprintf(stderr,
                 "usage: %s encode MODULE FRAMES.nv12 WIDTH HEIGHT COUNT BITRATE OUT.h264 OUT.sizes\n"
                 "       %s decode MODULE IN.h264 IN.sizes WIDTH HEIGHT\n",
                 argv[0], argv[0]);
    return 2;
}
