#pragma once

#include "frameflow/internal/BaseVideoEncoder.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Talvor {
namespace FrameFlow {

/// An encoder that feeds raw YCbCr pictures, rotated and flipped on the way, through
/// appsrc ! encodebin ! its own sink and hands every encoded frame to its listener.
/// One thread at a time calls encode, init, setParameter and eos, never from a listener call.
class GstVideoEncoder : public Internal::BaseVideoEncoder {
public:
    /// How long a drain waits without an encoded frame coming out before it gives up on the
    /// frames still inside the encoder.
    static constexpr std::chrono::milliseconds defaultDrainTimeout{5000};

    GstVideoEncoder(Internal::BaseCodecManager *manager, const Internal::VideoCodecDesc &desc);
    /// A running encoder with a listener drains first, as eos() does, so that ending a
    /// recording by dropping the encoder loses none of its frames.
    ~GstVideoEncoder() override;

    bool init(VideoEncoderMetadata metadata) override;
    std::vector<PixelFormat> getSupportedPixelFormats() override
    {
        return {PixelFormat::YUV420Planar, PixelFormat::YUV420SemiPlanar};
    }
    bool encode(std::shared_ptr<const YCbCrFrame> frame, bool forceKeyFrame) override;
    bool encode(std::shared_ptr<const RawImageFrame> frame, bool forceKeyFrame) override;
    bool encode(std::shared_ptr<const Frame> frame, bool forceKeyFrame) override;
    /// Encodes one raw picture; false when it has the wrong size or cannot be handed on.
    bool encode(const YCbCrFrame *frame, bool forceKeyFrame);
    void setBitrate(std::uint32_t bitsPerSecond) override;
    std::string getParameterRange(VideoEncoderParameter parameter) const override;
    std::string getParameter(VideoEncoderParameter parameter) const override;
    bool setParameter(VideoEncoderParameter parameter, const std::string &value) override;
    /// Ends the stream: every picture encode() took is encoded and handed to the listener, then
    /// the pipeline stops and the listener hears onEncoderEndOfStream as its last call. Blocks
    /// until then, or until the drain time-out passes without an encoded frame. The next
    /// encode() starts a new pipeline.
    void eos() override;
    void setDrainTimeout(std::chrono::milliseconds timeout) { m_drainTimeout = timeout; }

    /// Asks the encoder for a key frame at that running time; false when it was refused.
    bool sendForceSyncEvent(std::uint64_t time);
    /// The kilobits per second last handed to encodebin's bit rate (0 before the first).
    std::uint32_t requestedKilobits() const { return m_kilobits; }
    /// The caps of the raw pictures the running pipeline takes; null when not started.
    GstCaps *rawCaps() const;
    /// The running pipeline; null when not started.
    GstElement *pipeline() const { return m_pipeline; }

    /// An encoded buffer from the sink's streaming thread, with its presentation running time.
    void frameEncoded(GstBuffer *buffer, GstClockTime time);

    /// Copies the picture into a new buffer laid out as `info` says (I420 or NV12), rotated by
    /// 0, 90, 180 or 270 degrees clockwise after the flips; null when that fails. The buffer
    /// comes from `pool` when one is given.
    static GstBuffer *createGstBuffer(const YCbCrFrame &frame, const GstVideoInfo &info, int rotation,
                                      bool flipHorizontal, bool flipVertical, GstBufferPool *pool = nullptr);

private:
    static gboolean busMessage(GstBus *bus, GstMessage *message, gpointer encoder);
    static GstBusSyncReply busSync(GstBus *bus, GstMessage *message, gpointer encoder);

    int intValue(VideoEncoderParameter parameter, int fallback) const;
    bool startPipeline(std::uint16_t chromaStep);
    /// Sends end of stream and waits until it has passed the sink, or logs why it did not.
    void drainPipeline();
    void stopPipeline();

    bool m_started = false;
    GstElement *m_pipeline = nullptr;
    GstElement *m_appsrc = nullptr;
    GstElement *m_encodebin = nullptr;
    GstElement *m_sink = nullptr;
    /// The running pipeline's picture buffers, reused once the encoder is done with them.
    GstBufferPool *m_pool = nullptr;
    GstVideoInfo *m_info;
    VideoEncoderMetadata m_metadata{};
    /// The rotation the running pipeline's caps were made for.
    int m_pipelineRotation = 0;
    std::uint32_t m_kilobits = 0;
    bool m_bitrateWarned = false;

    // The pipeline's end as its streaming threads see it, so that a drain needs no main context.
    std::mutex m_endLock;
    std::condition_variable m_endChanged;
    /// End of stream or an error reached the pipeline's bus.
    bool m_ended = false;
    std::string m_endError;
    /// Encoded frames that came out of the running pipeline: a drain waits while this moves.
    std::uint64_t m_framesOut = 0;
    /// The running pipeline's end of stream was sent by the encoder, which reports it itself.
    std::atomic<bool> m_endSent{false};
    std::chrono::milliseconds m_drainTimeout = defaultDrainTimeout;
};

} // namespace FrameFlow
} // namespace Talvor
