#pragma once

#include "frameflow/internal/BaseVideoDecoder.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace Talvor {
namespace FrameFlow {

/// A decoder that feeds compressed frames through appsrc ! decodebin3 ! queue ! its own sink and
/// hands every decoded picture to its listener as a GstGraphicBuffer. At most 32 frames are in
/// flight; a caller waits up to 5 seconds for a slot.
class GstVideoDecoder : public Internal::BaseVideoDecoder {
public:
    GstVideoDecoder(Internal::BaseCodecManager *manager, const Internal::VideoCodecDesc &desc);
    ~GstVideoDecoder() override;

    bool init(VideoDecoderMetadata metadata) override;
    std::vector<PixelFormat> getSupportedPixelFormats() override { return {PixelFormat::YCbCrFlexible}; }
    bool decode(const std::uint8_t *data, std::size_t size, std::uint64_t timestamp, FrameType type,
                void (*release)(void *), void *releaseContext) override;
    void flush() override;
    void drain() override;
    void stop() override;
    std::string getParameterRange(VideoDecoderParameter parameter) const override;
    std::string getParameter(VideoDecoderParameter parameter) const override;
    bool setParameter(VideoDecoderParameter parameter, const std::string &value) override;

    /// A decoded buffer from the sink's streaming thread.
    void bufferDone(GstBuffer *buffer, GstVideoInfo *info, bool copyDmabuf);
    /// The decoded picture's geometry, from the sink's caps.
    void sizeKnown(const GstVideoInfo &info);

    /// Whether decodebin3 pad of that name carries video ("video_" in any case).
    static bool isVideoPad(const char *name);

private:
    static gboolean busMessage(GstBus *bus, GstMessage *message, gpointer decoder);
    static void padAdded(GstElement *decodebin, GstPad *pad, gpointer decoder);

    bool startPipeline();
    void stopPipeline();
    void endDrain();

    bool m_started = false;
    std::mutex m_stateLock;
    std::mutex m_flowLock;
    std::condition_variable m_flowCondition;
    int m_inFlight = 0;
    GstElement *m_pipeline = nullptr;
    GstElement *m_appsrc = nullptr;
    GstElement *m_decodebin = nullptr;
    GstElement *m_queue = nullptr;
    GstElement *m_sink = nullptr;
    VideoDecoderMetadata m_metadata{};
    std::atomic<bool> m_draining{false};
    /// Guards the parameters, which the streaming thread updates.
    mutable std::mutex m_parameterLock;
    std::condition_variable m_drainCondition;
};

} // namespace FrameFlow
} // namespace Talvor
