/*
 * Turns compressed frames into decoded pictures with a GStreamer pipeline that is built on the
 * first decode() and torn down by flush(), drain(), stop() or a new init(). decode() copies a
 * frame into appsrc; the sink calls sizeKnown() and bufferDone() on the streaming thread, and
 * these pass the results to the listener. End of stream and errors come through the bus watch
 * instead. m_stateLock guards the pipeline and m_flowLock the count of frames in flight; where
 * both are held, m_stateLock is taken first.
 */
#include "GstVideoDecoder.h"

#include "GstCodecManager.h"
#include "GstGraphicBuffer.h"
#include "GstVideoDecoderSink.h"

#include "frameflow/internal/Log.h"

#include <gst/app/gstappsrc.h>

#include <chrono>
#include <sstream>

namespace Talvor {
namespace FrameFlow {

namespace {

constexpr int maxInFlight = 32;
constexpr auto slotWait = std::chrono::seconds(5);
constexpr auto drainWait = std::chrono::seconds(5);

unsigned int key(VideoDecoderParameter parameter)
{
    return static_cast<unsigned int>(parameter);
}

std::string address(const void *object)
{
    std::ostringstream text;
    text << object;
    return text.str();
}

} // namespace

GstVideoDecoder::GstVideoDecoder(Internal::BaseCodecManager *manager, const Internal::VideoCodecDesc &desc)
    : BaseVideoDecoder(manager, desc)
{
    const SizeRange range = desc.getSizeRange();
    m_parameters.registerParameter(key(VideoDecoderParameter::Implementation),
                                   new Internal::ReadOnlyParameter(getInfo().hardware ? "hardware" : "software"));
    m_parameters.registerParameter(key(VideoDecoderParameter::CropRectangle),
                                   new Internal::ReadOnlyParameter("(0,0,0,0)"));
    m_parameters.registerParameter(
        key(VideoDecoderParameter::SizeRange),
        new Internal::ReadOnlyParameter(range.smallest.toString() + "-" + range.largest.toString()));
    m_parameters.registerParameter(key(VideoDecoderParameter::Alignment),
                                   new Internal::ReadOnlyParameter(desc.getAlignment().toString()));
    FRAMEFLOW_LOG(LogLevel::Debug) << address(this) << std::endl;
}

GstVideoDecoder::~GstVideoDecoder()
{
    {
        // The sink, the pad signal and the bus watch hold plain pointers to this decoder, so the
        // pipeline has to be gone before the members are.
        std::lock_guard<std::mutex> state(m_stateLock);
        stopPipeline();
    }
    FRAMEFLOW_LOG(LogLevel::Debug) << address(this) << std::endl;
}

bool GstVideoDecoder::init(VideoDecoderMetadata metadata)
{
    FRAMEFLOW_LOG(LogLevel::Debug) << std::endl;
    if (!supports(metadata))
        FRAMEFLOW_LOG(LogLevel::Error) << "VideoDecoder reports that " << metadata.width << "x" << metadata.height
                                       << " is not supported. Trying to continue anyway." << std::endl;
    std::lock_guard<std::mutex> state(m_stateLock);
    if (m_started)
        stopPipeline();
    // Nothing is built here: the first decode() starts a pipeline from this metadata, and so does
    // the first one after a flush, drain or stop.
    m_metadata = metadata;
    m_started = false;
    std::lock_guard<std::mutex> flow(m_flowLock);
    m_inFlight = 0;
    return true;
}

bool GstVideoDecoder::decode(const std::uint8_t *data, std::size_t size, std::uint64_t timestamp, FrameType,
                             void (*release)(void *), void *releaseContext)
{
    // Each way out of decode() calls this once: on a timeout, on a failed start, or as soon as the
    // data has been copied.
    const auto releaseData = [&] {
        if (release)
            release(releaseContext);
    };
    {
        // With 32 frames in flight, 32 > 31 holds and the caller waits; one bufferDone() lowers
        // the count to 31 and lets it go on. This lock is given up before the state lock is taken,
        // because stopPipeline() takes the flow lock while the state lock is held, and the
        // opposite order here could deadlock.
        std::unique_lock<std::mutex> flow(m_flowLock);
        while (m_inFlight > maxInFlight - 1) {
            if (m_flowCondition.wait_until(flow, std::chrono::steady_clock::now() + slotWait) ==
                    std::cv_status::timeout &&
                m_inFlight > maxInFlight - 1) {
                FRAMEFLOW_LOG(LogLevel::Error) << "decode() timeout" << std::endl;
                releaseData();
                return false;
            }
        }
    }

    std::lock_guard<std::mutex> state(m_stateLock);
    if (!m_started && !startPipeline()) {
        releaseData();
        return false;
    }
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    gst_buffer_fill(buffer, 0, data, size);
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    // GStreamer counts in nanoseconds: 40000 microseconds become 40000000.
    GST_BUFFER_PTS(buffer) = timestamp * 1000;
    releaseData();
    static GstCaps *const unixTime = gst_caps_new_empty_simple("timestamp/x-unix");
    // The same time also travels as a meta, which gstTimestampMicroseconds() prefers to the
    // presentation time if the decoded buffer still carries it.
    gst_buffer_add_reference_timestamp_meta(buffer, unixTime, timestamp * 1000, GST_CLOCK_TIME_NONE);
    // appsrc takes over the buffer whether or not it accepts it, so there is nothing to
    // unreference on failure; a refused frame takes no slot.
    if (gst_app_src_push_buffer(GST_APP_SRC(m_appsrc), buffer) != GST_FLOW_OK)
        return false;
    std::lock_guard<std::mutex> flow(m_flowLock);
    ++m_inFlight;
    return true;
}

void GstVideoDecoder::flush()
{
    std::lock_guard<std::mutex> state(m_stateLock);
    if (m_started) {
        if (!gst_element_send_event(m_pipeline, gst_event_new_flush_start()))
            GST_INFO("failed to send flush-start event");
        if (!gst_element_send_event(m_pipeline, gst_event_new_flush_stop(TRUE)))
            GST_INFO("failed to send flush-stop event");
    }
    stopPipeline();
}

void GstVideoDecoder::drain()
{
    std::unique_lock<std::mutex> state(m_stateLock);
    if (m_started) {
        // Set before the end of stream is sent, so that busMessage() cannot mistake the resulting
        // message for one meant for the listener.
        m_draining = true;
        gst_app_src_end_of_stream(GST_APP_SRC(m_appsrc));
        while (m_draining) {
            // Waiting gives up the state lock, which endDrain() needs. The bus watch is served by
            // a GLib main loop, so that loop has to run on another thread or the wait ends in the
            // timeout.
            if (m_drainCondition.wait_until(state, std::chrono::steady_clock::now() + drainWait) ==
                    std::cv_status::timeout &&
                m_draining) {
                FRAMEFLOW_LOG(LogLevel::Error) << "drain() timeout" << std::endl;
                m_draining = false;
            }
        }
    }
    // After end of stream appsrc takes no more data, so a later decode() needs a new pipeline.
    stopPipeline();
}

void GstVideoDecoder::stop()
{
    std::lock_guard<std::mutex> state(m_stateLock);
    stopPipeline();
}

std::string GstVideoDecoder::getParameterRange(VideoDecoderParameter parameter) const
{
    std::lock_guard<std::mutex> lock(m_parameterLock);
    return m_parameters.range(key(parameter));
}

std::string GstVideoDecoder::getParameter(VideoDecoderParameter parameter) const
{
    // Takes the parameter lock alone, so a read does not wait for a pipeline to start or stop.
    std::lock_guard<std::mutex> lock(m_parameterLock);
    return m_parameters.get(key(parameter));
}

bool GstVideoDecoder::setParameter(VideoDecoderParameter parameter, const std::string &value)
{
    std::lock_guard<std::mutex> state(m_stateLock);
    std::lock_guard<std::mutex> lock(m_parameterLock);
    return !m_started && m_parameters.set(key(parameter), value);
}

// The slot is freed only after the listener returns, so a slow listener holds back decode()
// instead of letting pictures pile up. Neither this nor sizeKnown() takes the state lock, as
// stopPipeline() runs with it held while the state change waits for the streaming thread to
// finish.
void GstVideoDecoder::bufferDone(GstBuffer *buffer, GstVideoInfo *info, bool copyDmabuf)
{
    {
        std::lock_guard<std::recursive_mutex> lock(listenerLock);
        if (listener)
            listener->onDecodedGraphicBuffer(std::make_shared<GstGraphicBuffer>(buffer, info, copyDmabuf));
    }
    std::lock_guard<std::mutex> flow(m_flowLock);
    --m_inFlight;
    if (m_inFlight <= maxInFlight - 1)
        m_flowCondition.notify_all();
}

// Runs when the sink gets caps: 1280x720 gives "(0,0,1280,720)". The parameter lock is released
// before the listener is called, so the listener can read the parameter from within its callback.
void GstVideoDecoder::sizeKnown(const GstVideoInfo &info)
{
    const std::string crop = "(0,0," + std::to_string(GST_VIDEO_INFO_WIDTH(&info)) + "," +
                             std::to_string(GST_VIDEO_INFO_HEIGHT(&info)) + ")";
    // Users read the rectangle through getParameter as well as through the listener.
    {
        std::lock_guard<std::mutex> parameters(m_parameterLock);
        m_parameters.change(key(VideoDecoderParameter::CropRectangle), crop);
    }
    std::lock_guard<std::recursive_mutex> lock(listenerLock);
    if (!listener)
        return;
    listener->onDecoderParameterChanged(VideoDecoderParameter::CropRectangle, crop);
    FRAMEFLOW_LOG(LogLevel::Debug) << "CropRectangle=" << crop << std::endl;
}

bool GstVideoDecoder::isVideoPad(const char *name)
{
    // "video_0" and "VIDEO_1" match, "audio_0" does not.
    return name && g_ascii_strncasecmp(name, "video_", 6) == 0;
}

// Call with the state lock held. A failed step cleans up through stopPipeline() and leaves
// m_started false, so the next decode() tries again.
bool GstVideoDecoder::startPipeline()
{
    if (m_started)
        return true;
    m_appsrc = gst_element_factory_make("appsrc", nullptr);
    m_queue = gst_element_factory_make("queue", nullptr);
    m_decodebin = gst_element_factory_make("decodebin3", nullptr);
    m_sink = GstVideoDecoderSink::create(this);
    if (!m_appsrc || !m_queue || !m_decodebin || !m_sink) {
        FRAMEFLOW_LOG(LogLevel::Error) << "could not allocate elements" << std::endl;
        stopPipeline();
        return false;
    }
    m_pipeline = gst_pipeline_new("decoder-pipeline");
    if (!m_pipeline) {
        stopPipeline();
        FRAMEFLOW_LOG(LogLevel::Error) << "pipeline failed" << std::endl;
        return false;
    }
    g_object_set(m_queue, "max-size-buffers", 5, "flush-on-eos", FALSE, nullptr);
    // appsrc must not block: a push happens under the state mutex, and a stalled listener would
    // then hold decode (and flush, drain and stop) for good. The in-flight limit bounds its queue.
    GstCaps *caps = GstCodecManager::codecTypeToGstCaps(m_metadata.codecType);
    g_object_set(m_appsrc, "caps", caps, "emit-signals", FALSE, "stream-type", 0, "format", GST_FORMAT_TIME, "is-live",
                 TRUE, "do-timestamp", FALSE, "max-buffers", guint64{1}, "max-bytes", guint64{1024}, "block", FALSE,
                 "leaky-type", 0, nullptr);
    if (caps)
        gst_caps_unref(caps);
    // The bin takes over the elements' floating references; from here on, dropping the pipeline
    // releases them too.
    gst_bin_add_many(GST_BIN(m_pipeline), m_appsrc, m_decodebin, m_queue, m_sink, nullptr);
    if (!gst_element_link(m_appsrc, m_decodebin)) {
        FRAMEFLOW_LOG(LogLevel::Error) << "decoder pipeline failed" << std::endl;
        stopPipeline();
        return false;
    }
    if (!gst_element_link(m_queue, m_sink)) {
        FRAMEFLOW_LOG(LogLevel::Error) << "sink pipeline failed" << std::endl;
        stopPipeline();
        return false;
    }
    // decodebin3 adds its output pads only once it knows the streams, so the link to the queue is
    // left to padAdded().
    g_signal_connect(m_decodebin, "pad-added", G_CALLBACK(padAdded), this);
    if (GstElement *multiqueue = GstCodecManager::findElementInBin(GST_BIN(m_decodebin), "multiqueue"))
        g_object_set(multiqueue, "use-buffering", FALSE, "use-interleave", FALSE, "max-size-buffers", 5,
                     "max-size-time", guint64{30000000}, "max-size-bytes", 5120, nullptr);
    GstBus *bus = gst_element_get_bus(m_pipeline);
    gst_bus_add_watch(bus, busMessage, this);
    gst_object_unref(bus);
    gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    m_started = true;
    return true;
}

// Call with the state lock held. It may run with nothing built, and also serves as the clean-up
// for a half-finished start.
void GstVideoDecoder::stopPipeline()
{
    FRAMEFLOW_LOG(LogLevel::Debug) << std::endl;
    m_started = false;
    if (m_pipeline) {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_element_get_state(m_pipeline, nullptr, nullptr, 10000000);
        GstBus *bus = gst_element_get_bus(m_pipeline);
        gst_bus_remove_watch(bus);
        gst_object_unref(bus);
        gst_object_unref(m_pipeline);
    } else {
        // Without a pipeline no bin owns the elements: each still has its floating reference,
        // which is sunk and then dropped to free it.
        for (GstElement *element : {m_appsrc, m_decodebin, m_queue, m_sink}) {
            if (element)
                gst_object_unref(gst_object_ref_sink(element));
        }
    }
    m_pipeline = m_appsrc = m_decodebin = m_queue = m_sink = nullptr;
    m_draining = false;
    std::lock_guard<std::mutex> flow(m_flowLock);
    // Frames lost with the pipeline never reach bufferDone(), so their slots are given back here
    // and waiting decode() calls are woken.
    m_inFlight = 0;
    m_flowCondition.notify_all();
}

void GstVideoDecoder::endDrain()
{
    std::lock_guard<std::mutex> state(m_stateLock);
    m_draining = false;
    m_drainCondition.notify_all();
}

gboolean GstVideoDecoder::busMessage(GstBus *, GstMessage *message, gpointer data)
{
    auto *decoder = static_cast<GstVideoDecoder *>(data);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS: {
        // An end of stream that drain() asked for wakes it and is not passed to the listener.
        if (decoder->m_draining) {
            decoder->endDrain();
            break;
        }
        std::lock_guard<std::recursive_mutex> lock(decoder->listenerLock);
        if (decoder->listener)
            decoder->listener->onDecoderEndOfStream();
        break;
    }
    case GST_MESSAGE_ERROR: {
        // An error also ends a drain, since the end of stream may then never come; the listener is
        // not told of it.
        if (decoder->m_draining) {
            decoder->endDrain();
            break;
        }
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        if (error && error->message) {
            std::lock_guard<std::recursive_mutex> lock(decoder->listenerLock);
            if (decoder->listener)
                decoder->listener->onDecoderError(error->message);
        }
        g_clear_error(&error);
        break;
    }
    default:
        break;
    }
    return TRUE;
}

void GstVideoDecoder::padAdded(GstElement *, GstPad *pad, gpointer data)
{
    auto *decoder = static_cast<GstVideoDecoder *>(data);
    gchar *name = gst_pad_get_name(pad);
    if (isVideoPad(name)) {
        GstPad *sinkPad = gst_element_get_static_pad(decoder->m_queue, "sink");
        gst_pad_link(pad, sinkPad);
        gst_object_unref(sinkPad);
    }
    g_free(name);
}

} // namespace FrameFlow
} // namespace Talvor
