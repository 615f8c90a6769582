/*
 * Turns raw YCbCr pictures into an encoded stream with a GStreamer pipeline that is built on the
 * first encode() and torn down by eos() or the destructor. Each picture is copied into a buffer,
 * flipped and rotated as the current parameters say, and pushed into appsrc; encoded frames come
 * back through frameEncoded() on a streaming thread. Two locks serve this: m_endLock guards the
 * progress that a drain waits for, listenerLock guards the calls to the listener. Ending a stream
 * means draining first and stopping second, since stopping discards whatever is still inside the
 * encoder.
 */
#include "GstVideoEncoder.h"

#include "GstCodecManager.h"
#include "GstVideoEncoderSink.h"

#include "frameflow/internal/FrameView.h"
#include "frameflow/internal/Log.h"

#include <gst/app/gstappsrc.h>
#include <gst/pbutils/encoding-profile.h>
#include <libyuv/convert.h>
#include <libyuv/convert_from.h>
#include <libyuv/planar_functions.h>
#include <libyuv/rotate.h>

#include <algorithm>
#include <new>

namespace Talvor {
namespace FrameFlow {

namespace {

unsigned int key(VideoEncoderParameter parameter)
{
    return static_cast<unsigned int>(parameter);
}

// These two turns swap width and height, which decides the pipeline's caps and so cannot change
// while it runs.
bool quarterTurn(int rotation)
{
    return rotation == 90 || rotation == 270;
}

// An I420 picture in memory of its own, rows packed.
struct I420Picture {
    // Chroma sizes round up, so odd pictures keep their last column and row. A 5x3 picture has 15
    // bytes of Y and two chroma planes of 3x2: 27 bytes in all, with u at offset 15 and v at
    // offset 21.
    I420Picture(int width, int height)
        : yStride(width)
        , cStride((width + 1) / 2)
        , memory(std::size_t(width) * height + 2 * std::size_t(cStride) * ((height + 1) / 2))
    {
        y = memory.data();
        u = y + std::size_t(width) * height;
        v = u + std::size_t(cStride) * ((height + 1) / 2);
    }

    int yStride;
    int cStride;
    // Must stay declared after cStride: members are initialised in this order, and the size is
    // computed from cStride.
    std::vector<std::uint8_t> memory;
    // The three plane pointers point into this object's own memory, so a copy of the struct would
    // still refer to the original's planes.
    std::uint8_t *y;
    std::uint8_t *u;
    std::uint8_t *v;
};

// Read-only planes of an I420 picture.
struct I420Source {
    const std::uint8_t *y;
    int yStride;
    const std::uint8_t *u;
    const std::uint8_t *v;
    int cStride;
};

} // namespace

// The mapped parameters pair each accepted text with the number that intValue() returns, followed
// by the default: "constant" reads back as 1 and "variable" as 0. Size range, alignment and
// implementation come from the codec description and are read-only.
GstVideoEncoder::GstVideoEncoder(Internal::BaseCodecManager *manager, const Internal::VideoCodecDesc &desc)
    : BaseVideoEncoder(manager, desc)
    , m_info(gst_video_info_new())
{
    using Internal::MappedIntParameter;
    using Internal::ReadOnlyParameter;
    const SizeRange range = desc.getSizeRange();
    m_parameters.registerParameters({
        {key(VideoEncoderParameter::Implementation),
         new ReadOnlyParameter(getInfo().hardware ? "hardware" : "software")},
        {key(VideoEncoderParameter::BitrateMode), new MappedIntParameter({"constant", "variable"}, {1, 0}, "constant")},
        {key(VideoEncoderParameter::Rotation),
         new MappedIntParameter({"0", "90", "180", "270"}, {0, 90, 180, 270}, "0")},
        {key(VideoEncoderParameter::FlipHorizontal), new MappedIntParameter({"false", "true"}, {0, 1}, "false")},
        {key(VideoEncoderParameter::FlipVertical), new MappedIntParameter({"false", "true"}, {0, 1}, "false")},
        {key(VideoEncoderParameter::SizeRange),
         new ReadOnlyParameter(range.smallest.toString() + "-" + range.largest.toString())},
        {key(VideoEncoderParameter::Alignment), new ReadOnlyParameter(desc.getAlignment().toString())},
    });
}

GstVideoEncoder::~GstVideoEncoder()
{
    // Without a listener nobody would see the drained frames: the pipeline just stops.
    bool listening = false;
    {
        // The lock is given up before the drain starts: frameEncoded() takes it on the streaming
        // thread, and holding it here would block the very frames the drain waits for.
        std::lock_guard<std::recursive_mutex> lock(listenerLock);
        listening = listener != nullptr;
    }
    if (m_started && listening)
        drainPipeline();
    stopPipeline();
    gst_video_info_free(m_info);
}

// Only stores the metadata; an unsupported size is logged but still accepted. A running pipeline
// keeps the caps it was started with, so new metadata belongs before the first encode() or after
// eos().
bool GstVideoEncoder::init(VideoEncoderMetadata metadata)
{
    if (!supports(metadata))
        FRAMEFLOW_LOG(LogLevel::Error) << "VideoEncoder reports that " << metadata.width << "x" << metadata.height
                                       << " is not supported. Trying to continue anyway." << std::endl;
    m_metadata = metadata;
    return true;
}

bool GstVideoEncoder::encode(std::shared_ptr<const YCbCrFrame> frame, bool forceKeyFrame)
{
    return frame && encode(frame.get(), forceKeyFrame);
}

// Raw images are refused whatever they hold: the supported formats are planar and semi-planar YUV
// 4:2:0 only.
bool GstVideoEncoder::encode(std::shared_ptr<const RawImageFrame>, bool)
{
    return false;
}

bool GstVideoEncoder::encode(std::shared_ptr<const Frame> frame, bool forceKeyFrame)
{
    if (!frame)
        return false;
    // The view may live on the stack because the overload below copies the pixels into a GstBuffer
    // before it returns.
    YCbCrFrame view;
    if (!Internal::toYCbCr(*frame, view))
        return false;
    return encode(&view, forceKeyFrame);
}

// The overload the others end in. It starts the pipeline when none is running, copies the picture,
// stamps it and queues it; true means that appsrc took it, not that it has been encoded.
bool GstVideoEncoder::encode(const YCbCrFrame *frame, bool forceKeyFrame)
{
    if (frame->width != m_metadata.width || frame->height != m_metadata.height)
        return false;
    // The first picture's chroma layout picks the pipeline's format. Later pictures may come in
    // another layout, as createGstBuffer() converts them to what m_info describes.
    if (!m_started && !startPipeline(frame->chromaStep))
        return false;
    // The running pipeline's caps fix whether width and height are swapped: a change between a
    // quarter turn and none waits for the next pipeline.
    int rotation = intValue(VideoEncoderParameter::Rotation, 0);
    if (rotation != 90 && rotation != 180 && rotation != 270)
        rotation = 0;
    // A 640x480 stream started at 90 degrees has 480x640 caps. Setting 270 then applies to the
    // next picture, while 0 or 180 leaves the pictures at 90 until a new pipeline starts.
    if (quarterTurn(rotation) != quarterTurn(m_pipelineRotation))
        rotation = m_pipelineRotation;
    GstBuffer *buffer = createGstBuffer(*frame, *m_info, rotation, intValue(VideoEncoderParameter::FlipHorizontal, 0),
                                        intValue(VideoEncoderParameter::FlipVertical, 0), m_pool);
    if (!buffer)
        return false;
    // Frame timestamps are microseconds and GStreamer counts nanoseconds: 40000 becomes 40000000,
    // and frameEncoded() divides by 1000 on the way out.
    const GstClockTime time = frame->timestamp * 1000;
    GST_BUFFER_PTS(buffer) = time;
    GST_BUFFER_DTS(buffer) = time;
    // The request goes out before the picture and carries the same time, which ties the two
    // together. If it is refused, the buffer has not been handed on yet and must be released here.
    if (forceKeyFrame && !sendForceSyncEvent(time)) {
        gst_buffer_unref(buffer);
        return false;
    }
    // appsrc takes over the buffer even when the push fails, so it must not be released
    // afterwards. The call blocks while the queue is full.
    return gst_app_src_push_buffer(GST_APP_SRC(m_appsrc), buffer) == GST_FLOW_OK;
}

// Without an encodebin this does nothing; startPipeline() calls it once the element exists. The
// division drops the remainder, so 2500999 bits per second becomes 2500 kilobits.
void GstVideoEncoder::setBitrate(std::uint32_t bitsPerSecond)
{
    if (!m_encodebin)
        return;
    m_kilobits = bitsPerSecond / 1000;
    GParamSpec *property = g_object_class_find_property(G_OBJECT_GET_CLASS(m_encodebin), "video-bitrate");
    // g_object_set reads its variable arguments by the property's type, so the value is passed
    // only when that type is the guint handed over. Otherwise the message is logged once in the
    // encoder's lifetime.
    if (property && property->value_type == G_TYPE_UINT) {
        g_object_set(m_encodebin, "video-bitrate", guint(m_kilobits), nullptr);
    } else if (!m_bitrateWarned) {
        m_bitrateWarned = true;
        FRAMEFLOW_LOG(LogLevel::Info) << "encodebin has no video-bitrate: the encoder keeps its own bit rate"
                                      << std::endl;
    }
}

std::string GstVideoEncoder::getParameterRange(VideoEncoderParameter parameter) const
{
    return m_parameters.range(key(parameter));
}

std::string GstVideoEncoder::getParameter(VideoEncoderParameter parameter) const
{
    return m_parameters.get(key(parameter));
}

// Rotation and flips are read again for each picture, whereas the bit rate mode is read only when
// a pipeline starts.
bool GstVideoEncoder::setParameter(VideoEncoderParameter parameter, const std::string &value)
{
    return m_parameters.set(key(parameter), value);
}

// Without a running pipeline there is nothing to end and the listener hears nothing. The pipeline
// is stopped even when the drain gave up, and stopPipeline() then reports the end.
void GstVideoEncoder::eos()
{
    if (!m_started)
        return;
    drainPipeline();
    stopPipeline();
}

void GstVideoEncoder::drainPipeline()
{
    // Set before the end of stream is sent, so that busMessage() already knows to leave the report
    // to stopPipeline() when the message arrives.
    m_endSent = true;
    const GstFlowReturn sent = gst_app_src_end_of_stream(GST_APP_SRC(m_appsrc));
    if (sent != GST_FLOW_OK) {
        FRAMEFLOW_LOG(LogLevel::Error) << "could not end the stream: " << gst_flow_get_name(sent) << std::endl;
        return;
    }
    // The encoder's look-ahead comes out one frame after another: only a pipeline that hands out
    // nothing for the whole time-out counts as stuck.
    std::unique_lock<std::mutex> lock(m_endLock);
    while (!m_ended) {
        const std::uint64_t seen = m_framesOut;
        // The time-out starts afresh whenever the frame count has moved. With 5000 ms, twenty
        // frames that come out one second apart take twenty seconds and still drain fully. Waiting
        // releases m_endLock, which frameEncoded() and busSync() need to report progress.
        if (!m_endChanged.wait_for(lock, m_drainTimeout, [&] { return m_ended || m_framesOut != seen; })) {
            FRAMEFLOW_LOG(LogLevel::Error) << "eos() timeout: no encoded frame for " << m_drainTimeout.count()
                                           << " ms, stopping with frames still inside the encoder" << std::endl;
            return;
        }
    }
    if (!m_endError.empty()) {
        FRAMEFLOW_LOG(LogLevel::Error) << "the pipeline failed before the end of its stream: " << m_endError
                                       << std::endl;
        return;
    }
}

// Gives the fallback when the parameter is not registered or does not hold an int.
int GstVideoEncoder::intValue(VideoEncoderParameter parameter, int fallback) const
{
    const auto *typed = dynamic_cast<const Internal::TypedParameter<int> *>(m_parameters.find(key(parameter)));
    return typed ? typed->value() : fallback;
}

// Sends the event straight to the pad that appsrc feeds, past the pictures still queued in appsrc,
// so the time in it has to say which picture is meant. Fails before the pipeline exists or while
// appsrc is unlinked.
bool GstVideoEncoder::sendForceSyncEvent(std::uint64_t time)
{
    if (!m_appsrc)
        return false;
    GstPad *source = gst_element_get_static_pad(m_appsrc, "src");
    GstPad *peer = gst_pad_get_peer(source);
    gst_object_unref(source);
    if (!peer)
        return false;
    GstStructure *request =
        gst_structure_new("GstForceKeyUnit", "timestamp", G_TYPE_UINT64, guint64(time), "running-time", G_TYPE_UINT64,
                          guint64(time), "all-headers", G_TYPE_BOOLEAN, FALSE, nullptr);
    const bool accepted = gst_pad_send_event(peer, gst_event_new_custom(GST_EVENT_CUSTOM_DOWNSTREAM, request));
    gst_object_unref(peer);
    return accepted;
}

GstCaps *GstVideoEncoder::rawCaps() const
{
    GstCaps *caps = nullptr;
    // Reading the property gives a new reference, which the caller has to release.
    if (m_appsrc)
        g_object_get(m_appsrc, "caps", &caps, nullptr);
    return caps;
}

void GstVideoEncoder::frameEncoded(GstBuffer *buffer, GstClockTime time)
{
    {
        // Counted before the listener is looked up, so a drain sees progress even when nobody
        // listens. This lock ends before listenerLock is taken: a slow listener must not keep the
        // drain or the bus handler from m_endLock.
        std::lock_guard<std::mutex> progress(m_endLock);
        ++m_framesOut;
    }
    m_endChanged.notify_all();
    std::unique_lock<std::recursive_mutex> lock(listenerLock);
    if (!listener)
        return;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return;
    // Called with listenerLock held, so the listener cannot be changed under that lock during the
    // call. The bytes are valid only until the buffer is unmapped below; a listener that keeps
    // them must copy them.
    listener->onEncodedFrame(map.data, map.size, time / 1000,
                             GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT) ? FrameType::Delta
                                                                                        : FrameType::Key);
    lock.unlock();
    gst_buffer_unmap(buffer, &map);
}

// Works in up to three steps: split interleaved chroma, flip, then rotate into the destination.
// Flipping comes first and changes the result: a row A B flipped horizontally is B A, and turned
// by 90 degrees it becomes B above A, whereas turning first and flipping after would give A above
// B.
GstBuffer *GstVideoEncoder::createGstBuffer(const YCbCrFrame &frame, const GstVideoInfo &info, int rotation,
                                            bool flipHorizontal, bool flipVertical, GstBufferPool *pool)
{
    const int width = frame.width;
    const int height = frame.height;
    const int outWidth = quarterTurn(rotation) ? height : width;
    const int outHeight = quarterTurn(rotation) ? width : height;
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&info);
    // `info` has to describe the picture after its turn: 640x480 at 90 degrees needs an info of
    // 480x640. Anything else is refused before a buffer is taken.
    if (width == 0 || height == 0 || GST_VIDEO_INFO_WIDTH(&info) != outWidth ||
        GST_VIDEO_INFO_HEIGHT(&info) != outHeight ||
        (format != GST_VIDEO_FORMAT_I420 && format != GST_VIDEO_FORMAT_NV12) ||
        (frame.chromaStep != 1 && frame.chromaStep != 2)) {
        FRAMEFLOW_LOG(LogLevel::Error) << "cannot lay a " << width << "x" << height << " picture out as "
                                       << GST_VIDEO_INFO_WIDTH(&info) << "x" << GST_VIDEO_INFO_HEIGHT(&info)
                                       << std::endl;
        return nullptr;
    }
    // Rounded up for odd sizes: 5 pixels of luma need 3 of chroma.
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    const auto mode = static_cast<libyuv::RotationMode>(rotation);
    // NV12 in and out, unturned and unflipped: the planes are copied as they are.
    const bool sameLayout = format == GST_VIDEO_FORMAT_NV12 && frame.chromaStep == 2 && frame.cb < frame.cr &&
                            rotation == 0 && !flipHorizontal && !flipVertical;
    try {
        // Every source becomes planar I420 first: interleaved chroma is split in its own order
        // (Cb first for NV12, Cr first for NV21), so the colours survive whatever the source.
        I420Source source{static_cast<const std::uint8_t *>(frame.y), frame.yStride,
                          static_cast<const std::uint8_t *>(frame.cb), static_cast<const std::uint8_t *>(frame.cr),
                          frame.cStride};
        // Declared outside the blocks that fill them, `split` and `flipped` keep their memory
        // alive until the final copy, because `source` only points into them.
        std::unique_ptr<I420Picture> split;
        if (frame.chromaStep == 2 && !sameLayout) {
            split = std::make_unique<I420Picture>(width, height);
            // Interleaved chroma is one plane that starts at the lower of the two pointers. With
            // Cr first, as in NV21, the first byte of each pair therefore goes to v and the second
            // to u.
            const bool cbFirst = source.u < source.v;
            libyuv::SplitUVPlane(std::min(source.u, source.v), source.cStride, cbFirst ? split->u : split->v,
                                 split->cStride, cbFirst ? split->v : split->u, split->cStride, chromaWidth,
                                 chromaHeight);
            source.u = split->u;
            source.v = split->v;
            source.cStride = split->cStride;
        }
        std::unique_ptr<I420Picture> flipped;
        if (flipHorizontal || flipVertical) {
            // Still the unturned size, as the rotation follows later.
            flipped = std::make_unique<I420Picture>(width, height);
            // A negative height makes libyuv read the rows bottom up.
            const int rows = flipVertical ? -height : height;
            const int failed = flipHorizontal
                                   ? libyuv::I420Mirror(source.y, source.yStride, source.u, source.cStride, source.v,
                                                        source.cStride, flipped->y, flipped->yStride, flipped->u,
                                                        flipped->cStride, flipped->v, flipped->cStride, width, rows)
                                   : libyuv::I420Copy(source.y, source.yStride, source.u, source.cStride, source.v,
                                                      source.cStride, flipped->y, flipped->yStride, flipped->u,
                                                      flipped->cStride, flipped->v, flipped->cStride, width, rows);
            if (failed) {
                FRAMEFLOW_LOG(LogLevel::Error) << "flipping the picture failed" << std::endl;
                return nullptr;
            }
            source = {flipped->y, flipped->yStride, flipped->u, flipped->v, flipped->cStride};
        }

        GstBuffer *buffer = nullptr;
        if (pool) {
            // A pooled buffer goes back to its pool when its last reference is dropped, so the
            // release calls below suit both kinds of buffer.
            if (gst_buffer_pool_acquire_buffer(pool, &buffer, nullptr) != GST_FLOW_OK)
                buffer = nullptr;
        } else {
            buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
        }
        if (!buffer)
            return nullptr;
        GstVideoFrame mapped;
        if (!gst_video_frame_map(&mapped, &info, buffer, GST_MAP_WRITE)) {
            gst_buffer_unref(buffer);
            return nullptr;
        }
        // Plane addresses and strides are taken from the mapped frame rather than worked out from
        // the width, since rows in the buffer may be padded.
        auto *destY = static_cast<std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 0));
        const int destYStride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 0);
        int failed = 0;
        if (sameLayout) {
            failed = libyuv::NV12Copy(source.y, source.yStride, std::min(source.u, source.v), source.cStride, destY,
                                      destYStride, static_cast<std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 1)),
                                      GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 1), width, height);
        } else if (format == GST_VIDEO_FORMAT_I420) {
            // With a rotation of 0 this is a plain copy, so unturned pictures need no branch of
            // their own. Width and height are those of the source; libyuv swaps them for a quarter
            // turn.
            failed =
                libyuv::I420Rotate(source.y, source.yStride, source.u, source.cStride, source.v, source.cStride, destY,
                                   destYStride, static_cast<std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 1)),
                                   GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 1),
                                   static_cast<std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 2)),
                                   GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 2), width, height, mode);
        } else {
            // The turn is made in planar form in a temporary picture of the turned size, and its
            // chroma is interleaved afterwards. That is why I420ToNV12 gets the outgoing width and
            // height.
            I420Picture rotated(outWidth, outHeight);
            failed = libyuv::I420Rotate(source.y, source.yStride, source.u, source.cStride, source.v, source.cStride,
                                        rotated.y, rotated.yStride, rotated.u, rotated.cStride, rotated.v,
                                        rotated.cStride, width, height, mode);
            if (!failed)
                failed = libyuv::I420ToNV12(rotated.y, rotated.yStride, rotated.u, rotated.cStride, rotated.v,
                                            rotated.cStride, destY, destYStride,
                                            static_cast<std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 1)),
                                            GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 1), outWidth, outHeight);
        }
        // Unmapped before the buffer is released or handed on: downstream elements need to map it
        // for themselves.
        gst_video_frame_unmap(&mapped);
        if (failed) {
            FRAMEFLOW_LOG(LogLevel::Error) << "rotating the picture failed" << std::endl;
            gst_buffer_unref(buffer);
            return nullptr;
        }
        return buffer;
    } catch (const std::bad_alloc &) {
        FRAMEFLOW_LOG(LogLevel::Error) << "Couldn't allocate memory" << std::endl;
        return nullptr;
    }
}

// Builds, links and starts the pipeline, and fills m_info and m_pool for createGstBuffer(). Each
// failure goes through stopPipeline(), which copes with a half-built state; m_started is set only
// at the end, so a failed start reports no end of stream.
bool GstVideoEncoder::startPipeline(std::uint16_t chromaStep)
{
    if (m_started)
        return true;
    m_appsrc = gst_element_factory_make("appsrc", nullptr);
    m_encodebin = gst_element_factory_make("encodebin", nullptr);
    m_sink = GstVideoEncoderSink::create(this);
    if (!m_appsrc || !m_encodebin || !m_sink) {
        FRAMEFLOW_LOG(LogLevel::Error) << "could not allocate elements" << std::endl;
        stopPipeline();
        return false;
    }
    // encode() stamps the buffers itself, so appsrc must not. With a limit of eight buffers,
    // blocking on and leaking off, a slow encoder holds the caller back instead of losing
    // pictures.
    g_object_set(m_appsrc, "emit-signals", FALSE, "stream-type", 0, "format", GST_FORMAT_TIME, "is-live", TRUE,
                 "do-timestamp", FALSE, "max-buffers", guint64{8}, "block", TRUE, "leaky-type", 0, nullptr);

    int rotation = intValue(VideoEncoderParameter::Rotation, 0);
    if (rotation != 90 && rotation != 180 && rotation != 270)
        rotation = 0;
    GstCaps *caps = GstCodecManager::videoMetadataToGstCaps(m_metadata);
    if (chromaStep == 2)
        gst_caps_set_simple(caps, "format", G_TYPE_STRING, "NV12", nullptr);
    // The caps describe pictures as they leave createGstBuffer(): 640x480 with a quarter turn is
    // announced as 480x640.
    if (quarterTurn(rotation))
        gst_caps_set_simple(caps, "width", G_TYPE_INT, m_metadata.height, "height", G_TYPE_INT, m_metadata.width,
                            nullptr);
    g_object_set(m_appsrc, "caps", caps, nullptr);
    const bool described = gst_video_info_from_caps(m_info, caps);
    // A fresh buffer of a megabyte or more for each picture costs page faults and zeroed pages
    // every time; the pool keeps the ones the encoder gave back.
    if (described) {
        m_pool = gst_video_buffer_pool_new();
        GstStructure *config = gst_buffer_pool_get_config(m_pool);
        // The two zeros mean no buffers made in advance and no upper limit, so acquiring one does
        // not wait for the encoder to return another.
        gst_buffer_pool_config_set_params(config, caps, guint(GST_VIDEO_INFO_SIZE(m_info)), 0, 0);
        if (!gst_buffer_pool_set_config(m_pool, config) || !gst_buffer_pool_set_active(m_pool, TRUE)) {
            FRAMEFLOW_LOG(LogLevel::Info) << "no buffer pool: every picture gets a buffer of its own" << std::endl;
            gst_object_unref(m_pool);
            // A null pool makes createGstBuffer() allocate a buffer for each picture.
            m_pool = nullptr;
        }
    }
    gst_caps_unref(caps);

    GstCaps *format = GstCodecManager::codecTypeToGstCaps(m_metadata.codecType);
    if (!described || !format) {
        FRAMEFLOW_LOG(LogLevel::Error) << "no caps for the pictures or the codec" << std::endl;
        if (format)
            gst_caps_unref(format);
        stopPipeline();
        return false;
    }
    GstEncodingVideoProfile *profile = gst_encoding_video_profile_new(format, nullptr, nullptr, 0);
    // Pictures may arrive at uneven intervals; a fixed rate would let encodebin repeat or drop
    // some to even them out.
    gst_encoding_video_profile_set_variableframerate(profile, TRUE);
    gst_caps_unref(format);
    // 3: neither audio nor video conversion inside encodebin.
    g_object_set(m_encodebin, "flags", 3, "avoid-reencoding", FALSE, "profile", profile, "async-handling", FALSE,
                 nullptr);
    gst_encoding_profile_unref(profile);
    // Only the constant mode passes the metadata's bit rate on; the variable mode asks for 0.
    setBitrate(intValue(VideoEncoderParameter::BitrateMode, 1) != 1 ? 0 : m_metadata.bitrate);

    m_pipeline = gst_pipeline_new("encoder-pipeline");
    if (!m_pipeline) {
        FRAMEFLOW_LOG(LogLevel::Error) << "pipeline failed" << std::endl;
        stopPipeline();
        return false;
    }
    // The pipeline now owns the three elements, and releasing it releases them. Before this point
    // stopPipeline() has to free them one by one.
    gst_bin_add_many(GST_BIN(m_pipeline), m_appsrc, m_encodebin, m_sink, nullptr);
    bool linked = gst_element_link(m_encodebin, m_sink);
    if (linked) {
        GstPad *source = gst_element_get_static_pad(m_appsrc, "src");
        GstPad *input = gst_element_get_compatible_pad(m_encodebin, source, nullptr);
        linked = input && GST_PAD_LINK_SUCCESSFUL(gst_pad_link(source, input));
        if (input)
            gst_object_unref(input);
        gst_object_unref(source);
    }
    if (!linked) {
        FRAMEFLOW_LOG(LogLevel::Error) << "encoder pipeline failed" << std::endl;
        stopPipeline();
        return false;
    }
    {
        // Reset before the bus handler is installed: an end left over from the previous stream
        // would make the next drain return at once.
        std::lock_guard<std::mutex> lock(m_endLock);
        m_ended = false;
        m_endError.clear();
        m_framesOut = 0;
    }
    m_endSent = false;
    GstBus *bus = gst_element_get_bus(m_pipeline);
    // Both handlers are in place before the pipeline starts, so its first messages are not missed.
    // The sync handler runs on the thread that posts the message; the watch needs a running main
    // loop.
    gst_bus_set_sync_handler(bus, busSync, this, nullptr);
    gst_bus_add_watch(bus, busMessage, this);
    gst_object_unref(bus);
    gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    m_pipelineRotation = rotation;
    m_started = true;
    return true;
}

// Takes down a running or half-built pipeline and leaves the members ready for another start. Also
// harmless when there is nothing to stop.
void GstVideoEncoder::stopPipeline()
{
    FRAMEFLOW_LOG(LogLevel::Debug) << std::endl;
    const bool wasStarted = m_started;
    m_started = false;
    if (m_pipeline) {
        // Stopped before the end is reported, so that no frame follows it.
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_element_get_state(m_pipeline, nullptr, nullptr, GST_CLOCK_TIME_NONE);
        GstBus *bus = gst_element_get_bus(m_pipeline);
        // Both handlers carry a bare pointer to this encoder and have to go before it does.
        gst_bus_remove_watch(bus);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(m_pipeline);
    } else {
        for (GstElement *element : {m_appsrc, m_encodebin, m_sink}) {
            // Elements that never joined a bin still have a floating reference: sinking it turns
            // it into an owned one, which the unref then drops.
            if (element)
                gst_object_unref(gst_object_ref_sink(element));
        }
    }
    m_pipeline = m_appsrc = m_encodebin = m_sink = nullptr;
    if (m_pool) {
        // Only after the pipeline has stopped, when its elements no longer ask for or fill these
        // buffers.
        gst_buffer_pool_set_active(m_pool, FALSE);
        gst_object_unref(m_pool);
        m_pool = nullptr;
    }
    if (wasStarted) {
        std::lock_guard<std::recursive_mutex> lock(listenerLock);
        if (listener)
            listener->onEncoderEndOfStream();
    }
}

// Records the end on the posting thread and wakes the drain, so eos() works without a main loop.
GstBusSyncReply GstVideoEncoder::busSync(GstBus *, GstMessage *message, gpointer data)
{
    auto *encoder = static_cast<GstVideoEncoder *>(data);
    const GstMessageType type = GST_MESSAGE_TYPE(message);
    if (type == GST_MESSAGE_EOS || type == GST_MESSAGE_ERROR) {
        std::string error;
        if (type == GST_MESSAGE_ERROR) {
            GError *parsed = nullptr;
            gst_message_parse_error(message, &parsed, nullptr);
            error = parsed && parsed->message ? parsed->message : "unknown error";
            g_clear_error(&parsed);
        }
        {
            std::lock_guard<std::mutex> lock(encoder->m_endLock);
            // Only the first ending counts: an error after a regular end leaves m_endError empty,
            // while an end of stream after an error does not wipe that error out.
            if (!encoder->m_ended)
                encoder->m_endError = error;
            encoder->m_ended = true;
        }
        encoder->m_endChanged.notify_all();
    }
    // The watch still reports it to the listener.
    return GST_BUS_PASS;
}

// Runs from the main loop and passes errors and unrequested ends on to the listener. An error does
// not stop the pipeline here; that is left to eos() or the destructor.
gboolean GstVideoEncoder::busMessage(GstBus *, GstMessage *message, gpointer data)
{
    auto *encoder = static_cast<GstVideoEncoder *>(data);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS: {
        // The end the encoder sent itself is reported once the pipeline has stopped.
        if (encoder->m_endSent)
            break;
        std::lock_guard<std::recursive_mutex> lock(encoder->listenerLock);
        if (encoder->listener)
            encoder->listener->onEncoderEndOfStream();
        break;
    }
    case GST_MESSAGE_ERROR: {
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        std::lock_guard<std::recursive_mutex> lock(encoder->listenerLock);
        if (encoder->listener && error)
            encoder->listener->onEncoderError(error->message ? error->message : "");
        g_clear_error(&error);
        break;
    }
    default:
        break;
    }
    // FALSE would remove the watch after its first message.
    return TRUE;
}

} // namespace FrameFlow
} // namespace Talvor
