/*
 * Sets the calls through which a host uses the video codecs of a module. The host asks a
 * CodecManager for an encoder or decoder, sets a listener, calls init() with the metadata and then
 * feeds in frames or access units; results come back through the listener on the codec's threads.
 * One recursive mutex per codec guards both the listener pointer and the calls made through it.
 * Host and module are built separately and meet through these vtables, so adding, removing or
 * reordering virtual functions breaks modules that are already built.
 */
#pragma once

#include "frameflow/GraphicBuffer.h"
#include "frameflow/Types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Talvor {
namespace FrameFlow {

/// What a codec supports beyond its `VideoCodecInfo`.
class VideoCodecExtendedInfo {
public:
    virtual SizeRange getSizeRange() const = 0;
    virtual Size getAlignment() const = 0;
    // Declared after the two getters, unlike in the other classes here, so its vtable entries come
    // after theirs; moving it up would shift them.
    virtual ~VideoCodecExtendedInfo() = default;
};

/// Receives a decoder's pictures and events, on the decoder's threads.
class VideoDecoderListener {
public:
    virtual ~VideoDecoderListener() = default;
    // The callbacks have empty bodies, so a listener overrides just what it needs. Pictures can
    // come through either of the first two, so one that must see every picture overrides both, as
    // DecodedPictures in CodecBench does.
    virtual void onDecodedFrame(std::shared_ptr<const Frame>) {}
    /// The caller hands over a reference of its own; the buffer may be kept.
    virtual void onDecodedGraphicBuffer(std::shared_ptr<GraphicBuffer>) {}
    virtual void onDecoderParameterChanged(VideoDecoderParameter, const std::string &) {}
    virtual void onDecoderError(const std::string &) {}
    virtual void onDecoderEndOfStream() {}
};

/// Receives an encoder's output and events, on the encoder's threads.
class VideoEncoderListener {
public:
    virtual ~VideoEncoderListener() = default;
    /// The data is valid during the call only.
    virtual void onEncodedFrame(const std::uint8_t *, std::size_t, std::uint64_t, FrameType) {}
    virtual void onEncoderParameterChanged(VideoEncoderParameter, const std::string &) {}
    virtual void onEncoderError(const std::string &) {}
    virtual void onEncoderEndOfStream() {}
};

class VideoDecoder {
public:
    virtual ~VideoDecoder() = default;

    virtual bool init(VideoDecoderMetadata metadata) = 0;
    virtual std::vector<PixelFormat> getSupportedPixelFormats() = 0;
    // The release function and its context may both be null when the caller keeps the data alive
    // itself, as CodecBench does with its vector.
    virtual bool decode(const std::uint8_t *data, std::size_t size, std::uint64_t timestamp, FrameType type,
                        void (*release)(void *), void *releaseContext) = 0;
    virtual void flush() = 0;
    // Do not take the return of this call as proof that all pictures have been delivered:
    // CodecBench still waits for its listener to count them.
    virtual void drain() = 0;
    virtual void stop() = 0;
    virtual std::string getParameterRange(VideoDecoderParameter parameter) const = 0;
    virtual std::string getParameter(VideoDecoderParameter parameter) const = 0;
    virtual bool setParameter(VideoDecoderParameter parameter, const std::string &value) = 0;
    virtual const VideoCodecInfo &getInfo() const = 0;
    virtual std::shared_ptr<VideoCodecExtendedInfo> getExtendedInfo() const = 0;
    virtual bool supports(const VideoDecoderMetadata &metadata) const = 0;

    /// Once this returns, the previous listener gets no further call.
    void setListener(VideoDecoderListener *newListener)
    {
        // Callbacks run with this lock held, so a call from another thread waits until a running
        // callback has ended. The mutex is recursive so that a listener can replace or detach
        // itself from inside a callback.
        std::lock_guard<std::recursive_mutex> lock(listenerLock);
        listener = newListener;
    }

protected:
    /// Not owned; every call to it happens with `listenerLock` held.
    VideoDecoderListener *listener = nullptr;
    std::recursive_mutex listenerLock;
};

class VideoEncoder {
public:
    virtual ~VideoEncoder() = default;

    virtual bool init(VideoEncoderMetadata metadata) = 0;
    virtual std::vector<PixelFormat> getSupportedPixelFormats() = 0;
    // Overloads are told apart by the frame type. The third, for Frame, stands further down, and
    // its place in the vtable depends on that, so do not group the three.
    virtual bool encode(std::shared_ptr<const YCbCrFrame> frame, bool forceKeyFrame) = 0;
    virtual bool encode(std::shared_ptr<const RawImageFrame> frame, bool forceKeyFrame) = 0;
    virtual void setBitrate(std::uint32_t bitsPerSecond) = 0;
    virtual std::string getParameterRange(VideoEncoderParameter parameter) const = 0;
    virtual std::string getParameter(VideoEncoderParameter parameter) const = 0;
    virtual bool setParameter(VideoEncoderParameter parameter, const std::string &value) = 0;
    virtual const VideoCodecInfo &getInfo() const = 0;
    virtual std::shared_ptr<VideoCodecExtendedInfo> getExtendedInfo() const = 0;
    virtual bool supports(const VideoEncoderMetadata &metadata) const = 0;
    virtual bool encode(std::shared_ptr<const Frame> frame, bool forceKeyFrame) = 0;
    // Frames still inside the encoder are to reach the listener before this returns: CodecBench
    // detaches its listener right afterwards and expects one frame per picture.
    virtual void eos() = 0;

    /// Once this returns, the previous listener gets no further call.
    void setListener(VideoEncoderListener *newListener)
    {
        std::lock_guard<std::recursive_mutex> lock(listenerLock);
        listener = newListener;
    }

protected:
    // Not owned, so whoever sets a listener must pass null here before destroying it. Read it only
    // with the lock below held.
    VideoEncoderListener *listener = nullptr;
    std::recursive_mutex listenerLock;
};

/// The codecs of one module.
class CodecManager {
public:
    virtual ~CodecManager() = default;

    virtual bool init() = 0;
    virtual bool videoEncoderAvailable(CodecType type, bool hardwareOnly) = 0;
    virtual bool videoDecoderAvailable(CodecType type, bool hardwareOnly) = 0;
    // The result can be empty when the module has no fitting codec, so check it before use. The
    // same holds for createVideoDecoder.
    virtual std::shared_ptr<VideoEncoder> createVideoEncoder(CodecType type, bool hardwareOnly) = 0;
    virtual std::shared_ptr<VideoDecoder> createVideoDecoder(CodecType type, bool hardwareOnly) = 0;
    virtual std::vector<VideoCodecInfo> listCodecs() const = 0;
    virtual bool isCodecIdAvailable(const std::string &id) const = 0;
    // Takes an id as found in VideoCodecInfo, which picks one particular codec where
    // createVideoEncoder picks by type.
    virtual std::shared_ptr<VideoEncoder> createVideoEncoderById(const std::string &id) = 0;
    virtual std::shared_ptr<VideoDecoder> createVideoDecoderById(const std::string &id) = 0;
    virtual std::shared_ptr<VideoCodecExtendedInfo> getVideoCodecExtendedInfo(const std::string &id) = 0;
    virtual bool videoDecoderSupports(const std::string &id, const VideoDecoderMetadata &metadata,
                                      bool hardwareOnly) = 0;
    virtual bool videoEncoderSupports(const std::string &id, const VideoEncoderMetadata &metadata,
                                      bool hardwareOnly) = 0;
};

} // namespace FrameFlow
} // namespace Talvor
