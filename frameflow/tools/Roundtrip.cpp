// Takes a camera's pictures through the H.264 encoder and decoder of the camera-stream modules, as
// a host that records and plays back loads them, and prints what went in and what came out:
//
//   frameflow-roundtrip [--frames N] [module folder]
//
// The modules come from the folder (the installed modules' folder when none is given): the first
// camera of the camera manager, the H.264 encoder and decoder of the codec manager. The camera
// captures 640x480 YUV420Planar pictures and each of the first N (60 by default) is encoded on the
// camera's thread; the encoder is then ended with eos() and every encoded frame is decoded with its
// time, and the decoder drained. One line each for the camera, the codecs, the pictures in, the
// encoded frames, the pictures out and their times. Exit status 0 when every picture came out,
// at its size and carrying the time of a picture in, and after --help; 1 when not; 2 on wrong usage.
#include "EncodedFrames.h"
#include "MainContextThread.h"
#include "frameflow-loader/ModuleLoader.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Talvor::FrameFlow;

namespace {

constexpr int width = 640;
constexpr int height = 480;
constexpr int frameRate = 30;
constexpr std::uint32_t bitrate = 2000000;
// Only ends a hang: the camera gives a picture every 33 ms.
constexpr auto patience = std::chrono::seconds(60);

using SizeCounts = std::map<std::pair<int, int>, std::size_t>;

// "640x480", or each size with its count when they differ.
std::string describe(const SizeCounts &sizes)
{
    std::ostringstream text;
    for (const auto &[size, count] : sizes) {
        if (text.tellp() > 0)
            text << ", ";
        text << size.first << "x" << size.second;
        if (sizes.size() > 1)
            text << " (" << count << ")";
    }
    return sizes.empty() ? "none" : text.str();
}

// The first pictures of a camera, each handed to the encoder on the camera's thread as it comes.
class Recording : public CameraListener {
public:
    Recording(VideoEncoder &encoder, std::size_t wanted)
        : m_encoder(encoder)
        , m_wanted(wanted)
    {
    }

    void onCameraFrame(std::shared_ptr<GraphicBuffer> buffer) override
    {
        if (finished())
            return;
        auto picture = buffer->mapYCbCr();
        std::string error;
        if (!picture)
            error = "a picture of the camera cannot be mapped";
        else if (!m_encoder.encode(picture, false))
            error = "the encoder refused the picture of " + std::to_string(picture->timestamp) + " us";
        std::lock_guard<std::mutex> lock(m_lock);
        if (error.empty()) {
            times.push_back(picture->timestamp);
            ++sizes[{picture->width, picture->height}];
        } else {
            m_error = error;
        }
        m_changed.notify_all();
    }

    /// Throws when the pictures did not all come, or one could not be encoded.
    void waitUntilFinished()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_changed.wait_for(lock, patience, [&] { return times.size() >= m_wanted || !m_error.empty(); }))
            throw std::runtime_error("the camera gave " + std::to_string(times.size()) + " pictures of " +
                                     std::to_string(m_wanted) + " within " + std::to_string(patience.count()) + " s");
        if (!m_error.empty())
            throw std::runtime_error(m_error);
    }

    /// Read once the camera has stopped.
    std::vector<std::uint64_t> times;
    SizeCounts sizes;

private:
    bool finished()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return times.size() >= m_wanted || !m_error.empty();
    }

    VideoEncoder &m_encoder;
    const std::size_t m_wanted;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_error;
};

class DecodedPictures : public VideoDecoderListener {
public:
    void onDecodedGraphicBuffer(std::shared_ptr<GraphicBuffer> buffer) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        times.push_back(buffer->timestamp);
        ++sizes[{buffer->width, buffer->height}];
    }
    void onDecoderError(const std::string &message) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        errors.push_back(message);
    }

    /// Read once the decoder has been drained and its listener taken away.
    std::vector<std::int64_t> times;
    SizeCounts sizes;
    std::vector<std::string> errors;

private:
    std::mutex m_lock;
};

struct Options {
    std::size_t frames = 60;
    std::string folder = ModuleLoader::defaultFolder();
};

bool parse(int argc, char **argv, Options &options)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::size_t at = 0;
    if (at + 1 < args.size() && args[at] == "--frames") {
        std::size_t used = 0;
        try {
            options.frames = std::stoul(args[at + 1], &used);
        } catch (const std::exception &) {
            return false;
        }
        if (used != args[at + 1].size() || options.frames == 0 || options.frames > 10000)
            return false;
        at += 2;
    }
    if (at < args.size() && args[at].rfind('-', 0) != 0)
        options.folder = args[at++];
    return at == args.size();
}

// The frame times in the order the encoder gave them, the first few, to show its reordering.
std::string firstTimes(const std::vector<EncodedFrame> &frames, std::size_t count)
{
    std::ostringstream text;
    for (std::size_t i = 0; i < std::min(count, frames.size()); ++i)
        text << (i ? " " : "") << frames[i].timestamp;
    if (frames.size() > count)
        text << " ...";
    return text.str();
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const auto &line : lines)
        text += (text.empty() ? "" : "; ") + line;
    return text;
}

// Everything after loading; false when a picture went missing or changed on the way.
bool roundtrip(CameraManager &cameras, CodecManager &codecs, std::size_t frames)
{
    CameraInfo info;
    if (cameras.getNumberOfCameras() < 1 || !cameras.getCameraInfo(0, info))
        throw std::runtime_error("the camera manager offers no camera");
    EncodedFrames stream;
    DecodedPictures pictures;
    auto camera = cameras.openCamera(info.id);
    auto encoder = codecs.createVideoEncoder(CodecType::H264, true);
    auto decoder = codecs.createVideoDecoder(CodecType::H264, true);
    if (!camera)
        throw std::runtime_error("the camera \"" + info.id + "\" cannot be opened");
    if (!encoder || !decoder)
        throw std::runtime_error("the codec manager offers no H.264 encoder and decoder");
    std::cout << "camera \"" << info.id << "\" (" << info.name << ") " << width << "x" << height << " at " << frameRate
              << " fps, " << toString(PixelFormat::YUV420Planar) << "\n"
              << "encoder \"" << encoder->getInfo().id << "\"\n"
              << "decoder \"" << decoder->getInfo().id << "\"" << std::endl;

    VideoEncoderMetadata encoding;
    encoding.codecType = CodecType::H264;
    encoding.width = width;
    encoding.height = height;
    encoding.stride = width;
    encoding.framerate = frameRate;
    encoding.bitrate = bitrate;
    encoder->setListener(&stream);
    if (!encoder->init(encoding))
        throw std::runtime_error("the encoder refused " + std::to_string(width) + "x" + std::to_string(height));

    Recording recording(*encoder, frames);
    camera->setListener(&recording);
    if (!camera->startCapture(CameraCapability{width, height, frameRate}, PixelFormat::YUV420Planar))
        throw std::runtime_error("the camera refused to capture");
    try {
        recording.waitUntilFinished();
    } catch (...) {
        camera->stopCapture();
        camera->setListener(nullptr);
        throw;
    }
    camera->stopCapture();
    camera->setListener(nullptr);
    encoder->eos();
    encoder->setListener(nullptr);
    const auto &times = recording.times;
    std::cout << "in: " << times.size() << " pictures " << describe(recording.sizes) << ", times " << times.front()
              << " to " << times.back() << " us" << std::endl;

    std::size_t keys = 0, bytes = 0;
    for (const auto &frame : stream.frames) {
        keys += frame.type == FrameType::Key;
        bytes += frame.data.size();
    }
    std::cout << "encoded: " << stream.frames.size() << " frames, " << keys << " key, " << bytes
              << " bytes; times in decoding order " << firstTimes(stream.frames, 8) << std::endl;
    if (!stream.errors.empty())
        throw std::runtime_error("the encoder reported: " + joined(stream.errors));

    VideoDecoderMetadata decoding;
    decoding.codecType = CodecType::H264;
    decoding.width = width;
    decoding.height = height;
    decoding.framerate = frameRate;
    decoder->setListener(&pictures);
    if (!decoder->init(decoding))
        throw std::runtime_error("the decoder refused " + std::to_string(width) + "x" + std::to_string(height));
    for (const auto &frame : stream.frames) {
        if (!decoder->decode(frame.data.data(), frame.data.size(), frame.timestamp, frame.type, nullptr, nullptr))
            throw std::runtime_error("the decoder refused the frame of " + std::to_string(frame.timestamp) + " us");
    }
    decoder->drain();
    decoder->setListener(nullptr);
    const bool displayOrder = std::is_sorted(pictures.times.begin(), pictures.times.end());
    std::cout << "out: " << pictures.times.size() << " pictures " << describe(pictures.sizes) << ", "
              << (displayOrder ? "in" : "not in") << " display order" << std::endl;
    if (!pictures.errors.empty())
        throw std::runtime_error("the decoder reported: " + joined(pictures.errors));

    std::multiset<std::int64_t> unclaimed(times.begin(), times.end());
    std::size_t carried = 0;
    for (std::int64_t time : pictures.times) {
        if (auto found = unclaimed.find(time); found != unclaimed.end()) {
            unclaimed.erase(found);
            ++carried;
        }
    }
    std::cout << "times: " << carried << " of " << pictures.times.size()
              << " pictures out carry the time of a picture in" << std::endl;

    const bool sameSizes = recording.sizes == pictures.sizes;
    return times.size() == frames && stream.frames.size() == frames && pictures.times.size() == frames &&
           carried == frames && sameSizes;
}

void printUsage(std::ostream &out)
{
    out << "usage: frameflow-roundtrip [--frames N] [module folder]\n"
        << "  without a folder, the installed modules' folder " << ModuleLoader::defaultFolder() << "\n";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        printUsage(std::cout);
        return 0;
    }
    Options options;
    if (!parse(argc, argv, options)) {
        printUsage(std::cerr);
        return 2;
    }
    try {
        // The decoder hears its pipeline's end of stream through the default main context.
        MainContextThread mainContext;
        ModuleLoader loader;
        for (const auto &reason : loader.loadFolder(options.folder))
            std::cerr << "frameflow-roundtrip: " << reason << "\n";
        auto cameras = loader.cameraManager();
        auto codecs = loader.codecManager();
        if (!cameras || !codecs)
            throw std::runtime_error("the modules of " + options.folder + " offer " +
                                     (cameras ? "no codec manager" : "no camera manager"));
        if (roundtrip(*cameras, *codecs, options.frames))
            return 0;
        std::cerr << "frameflow-roundtrip: pictures went missing or changed on the way\n";
    } catch (const std::exception &error) {
        std::cerr << "frameflow-roundtrip: " << error.what() << "\n";
    }
    return 1;
}
