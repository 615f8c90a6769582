/*
 * Tests how GstGraphicBuffer presents a GstBuffer: its size, pixel format and timestamp in
 * microseconds, and the two views of its planes from mapYCbCr() and mapFrame(). The fixture's
 * picture() makes a buffer of known layout and keeps the reference until TearDown(), so a test can
 * wrap it without freeing anything. Planes are mostly checked by the distance between their
 * pointers, which shows whether the view follows the layout in the caps or the one attached to the
 * buffer.
 */
#include "GstGraphicBuffer.h"

#include <gst/allocators/gstdmabuf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

using namespace Talvor::FrameFlow;

namespace {

class GstGraphicBufferTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_setenv("GST_REGISTRY", FRAMEFLOW_GST_REGISTRY, TRUE);
        gst_init(nullptr, nullptr);
    }

    void TearDown() override
    {
        // Runs after the locals of the test body are gone, wrappers and mapped frames among them,
        // so nothing in the test still points into these buffers.
        for (GstBuffer *buffer : m_buffers)
            gst_buffer_unref(buffer);
    }

    // A picture of the given layout whose bytes count up from 0, so each byte shows its offset.
    GstBuffer *picture(GstVideoInfo &layout, GstVideoFormat format, int width, int height, gsize size = 0)
    {
        gst_video_info_set_format(&layout, format, static_cast<guint>(width), static_cast<guint>(height));
        // A size of 0 means the size the layout asks for; a test whose rows are longer than the
        // layout says passes a larger one.
        GstBuffer *buffer = gst_buffer_new_allocate(nullptr, size ? size : GST_VIDEO_INFO_SIZE(&layout), nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        // The cast wraps at 256, so byte 300 holds 44.
        for (gsize i = 0; i < map.size; ++i)
            map.data[i] = static_cast<guint8>(i);
        gst_buffer_unmap(buffer, &map);
        // The fixture owns the reference from here on; the caller gets a borrowed pointer and must
        // not unref it.
        m_buffers.push_back(buffer);
        return buffer;
    }

private:
    std::vector<GstBuffer *> m_buffers;
};

const guint8 *gstBytes(const void *pointer)
{
    return static_cast<const guint8 *>(pointer);
}

} // namespace

TEST_F(GstGraphicBufferTest, MapsNv12AsInterleavedChromaAndAsTwoPlanes)
{
    GstVideoInfo layout;
    GstBuffer *buffer = picture(layout, GST_VIDEO_FORMAT_NV12, 64, 31);
    // GStreamer counts in nanoseconds: 2 ms are 2000000, which the wrapper gives as 2000
    // microseconds.
    GST_BUFFER_PTS(buffer) = 2 * GST_MSECOND;
    GstGraphicBuffer graphic(buffer, &layout);
    EXPECT_EQ(graphic.buffer(), buffer);
    EXPECT_EQ(graphic.width, 64);
    EXPECT_EQ(graphic.height, 31);
    EXPECT_EQ(graphic.pixelFormat, PixelFormat::YCbCrFlexible);
    EXPECT_EQ(graphic.timestamp, 2000);
    EXPECT_FALSE(graphic.map());
    EXPECT_EQ(graphic.rotation(), 0);

    const auto ycbcr = graphic.mapYCbCr();
    ASSERT_TRUE(ycbcr);
    // NV12 keeps Cb and Cr in turn in one plane: the next Cb is 2 bytes on, and the first Cr
    // directly follows the first Cb.
    EXPECT_EQ(ycbcr->chromaStep, 2);
    EXPECT_EQ(gstBytes(ycbcr->cr), gstBytes(ycbcr->cb) + 1);
    EXPECT_EQ(ycbcr->yStride, 64);
    EXPECT_EQ(ycbcr->cStride, 64);
    // GStreamer rounds the 31 luma rows up to 32, so the chroma begins at 64 × 32 = 2048 and not
    // at 64 × 31 = 1984. Taking the offset from the layout avoids that mistake.
    EXPECT_EQ(gstBytes(ycbcr->cb) - gstBytes(ycbcr->y),
              static_cast<std::ptrdiff_t>(GST_VIDEO_INFO_PLANE_OFFSET(&layout, 1)));
    EXPECT_EQ(ycbcr->width, 64);
    EXPECT_EQ(ycbcr->timestamp, 2000u);

    const auto frame = graphic.mapFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->format, PixelFormat::NV12);
    // The width of this plane counts bytes: 32 pairs of Cb and Cr make 64. Its height is rounded
    // up, (31 + 1) / 2 = 16.
    EXPECT_EQ(frame->planes[1].width, 64);
    EXPECT_EQ(frame->planes[1].height, 16);
    EXPECT_EQ(frame->planes[0].stride, 64);
    EXPECT_EQ(frame->planes[2].data, nullptr);
    EXPECT_EQ(frame->timestamp, 2000u);
}

TEST_F(GstGraphicBufferTest, MapsEachLayoutTheWayItsFrameTypeCanExpress)
{
    // The two flags say whether mapYCbCr() and mapFrame() give a result; the format is compared
    // only where a frame is expected. NV21 has Cr before Cb and is offered as a frame alone, xRGB
    // and ARGB share one frame format, and RGB and YUY2 get neither view.
    const struct {
        GstVideoFormat gstFormat;
        bool ycbcr;
        bool frame;
        PixelFormat format;
    } cases[] = {
        {GST_VIDEO_FORMAT_I420, true, true, PixelFormat::I420},
        {GST_VIDEO_FORMAT_NV21, false, true, PixelFormat::NV21},
        {GST_VIDEO_FORMAT_xRGB, false, true, PixelFormat::XRGB32},
        {GST_VIDEO_FORMAT_ARGB, false, true, PixelFormat::XRGB32},
        {GST_VIDEO_FORMAT_RGB, false, false, PixelFormat::Invalid},
        {GST_VIDEO_FORMAT_YUY2, false, false, PixelFormat::Invalid},
    };
    for (const auto &c : cases) {
        GstVideoInfo layout;
        GstGraphicBuffer graphic(picture(layout, c.gstFormat, 63, 31), &layout);
        const auto name = gst_video_format_to_string(c.gstFormat);
        EXPECT_EQ(bool(graphic.mapYCbCr()), c.ycbcr) << name;
        const auto frame = graphic.mapFrame();
        ASSERT_EQ(bool(frame), c.frame) << name;
        if (frame) {
            EXPECT_EQ(frame->format, c.format) << name;
        }
    }

    GstVideoInfo layout;
    GstGraphicBuffer i420(picture(layout, GST_VIDEO_FORMAT_I420, 63, 31), &layout);
    const auto frame = i420.mapFrame();
    ASSERT_TRUE(frame);
    // A picture of 63×31 has 32×16 chroma samples: both halves are rounded up, so the last column
    // and row keep their colour.
    EXPECT_EQ(frame->planes[1].width, 32);
    EXPECT_EQ(frame->planes[2].height, 16);
    EXPECT_NE(frame->planes[2].data, nullptr);
    const auto ycbcr = i420.mapYCbCr();
    ASSERT_TRUE(ycbcr);
    // In I420 each chroma plane stands alone, so neighbouring samples are 1 byte apart.
    EXPECT_EQ(ycbcr->chromaStep, 1);
    // Both mappings are held at the same time and lead to the same memory.
    EXPECT_EQ(ycbcr->cr, frame->planes[2].data);
}

TEST_F(GstGraphicBufferTest, TakesSizeAndStridesFromTheVideoMeta)
{
    GstVideoInfo layout;
    // The caps say 64×32 with rows of 64 bytes; the decoder's buffer has 48×32 with rows of 128.
    GstBuffer *buffer = picture(layout, GST_VIDEO_FORMAT_NV12, 64, 32, 128 * 48);
    // The 128 × 48 bytes hold 32 rows of luma and 16 of chroma, so the chroma begins at 4096. The
    // caps alone would put it at 64 × 32 = 2048.
    gsize offsets[GST_VIDEO_MAX_PLANES] = {0, 128 * 32};
    gint strides[GST_VIDEO_MAX_PLANES] = {128, 128};
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_NV12, 48, 32, 2, offsets,
                                   strides);
    GstGraphicBuffer graphic(buffer, &layout);
    EXPECT_EQ(graphic.width, 48);
    EXPECT_EQ(graphic.height, 32);
    const auto ycbcr = graphic.mapYCbCr();
    ASSERT_TRUE(ycbcr);
    EXPECT_EQ(ycbcr->yStride, 128);
    EXPECT_EQ(ycbcr->cStride, 128);
    EXPECT_EQ(ycbcr->width, 48);
    EXPECT_EQ(gstBytes(ycbcr->cb) - gstBytes(ycbcr->y), 128 * 32);
    const auto frame = graphic.mapFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->planes[0].width, 48);
    EXPECT_EQ(frame->planes[1].stride, 128);
}

TEST_F(GstGraphicBufferTest, PrefersTheUnixReferenceTimestamp)
{
    GstVideoInfo layout;
    GstBuffer *buffer = picture(layout, GST_VIDEO_FORMAT_NV12, 16, 16);
    // The three times are far apart, so the result shows its source: this one would give 0
    // microseconds, the NTP time 7000000 and the Unix time 1000000.
    GST_BUFFER_PTS(buffer) = 5;
    GstCaps *ntp = gst_caps_new_empty_simple("timestamp/x-ntp");
    GstCaps *unixTime = gst_caps_new_empty_simple("timestamp/x-unix");
    gst_buffer_add_reference_timestamp_meta(buffer, ntp, 7 * GST_SECOND, GST_CLOCK_TIME_NONE);
    gst_buffer_add_reference_timestamp_meta(buffer, unixTime, 1000000000, GST_CLOCK_TIME_NONE);
    // The metas hold references of their own to the caps, so these can go at once.
    gst_caps_unref(ntp);
    gst_caps_unref(unixTime);

    GstGraphicBuffer graphic(buffer, &layout);
    EXPECT_EQ(graphic.timestamp, 1000000);
    EXPECT_EQ(graphic.mapYCbCr()->timestamp, 1000000u);
    EXPECT_EQ(graphic.mapFrame()->timestamp, 1000000u);

    GstBuffer *untimed = picture(layout, GST_VIDEO_FORMAT_NV12, 16, 16);
    // A new buffer has GST_CLOCK_TIME_NONE as its time, which has to come out as -1 and not as a
    // huge number divided down.
    EXPECT_EQ(GstGraphicBuffer(untimed, &layout).timestamp, -1);
}

TEST_F(GstGraphicBufferTest, WithoutABufferMapsToNothing)
{
    GstVideoInfo layout;
    gst_video_info_set_format(&layout, GST_VIDEO_FORMAT_NV12, 16, 16);
    // The layout is valid here, so the invalid format comes from the missing buffer alone.
    GstGraphicBuffer graphic(nullptr, &layout);
    EXPECT_EQ(graphic.pixelFormat, PixelFormat::Invalid);
    EXPECT_EQ(graphic.timestamp, -1);
    EXPECT_FALSE(graphic.mapYCbCr());
    EXPECT_FALSE(graphic.mapFrame());
}

TEST_F(GstGraphicBufferTest, CopiesDmabufMemoryOnlyWhenAsked)
{
    GstVideoInfo layout;
    gst_video_info_set_format(&layout, GST_VIDEO_FORMAT_NV12, 32, 16);
    const gsize size = GST_VIDEO_INFO_SIZE(&layout);
    // The allocator accepts a descriptor of plain shared memory, so the test needs no graphics
    // device.
    const int fd = ::memfd_create("frameflow-dmabuf", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<guint8> content(size);
    for (gsize i = 0; i < size; ++i)
        content[i] = static_cast<guint8>(i * 7);
    ASSERT_EQ(::write(fd, content.data(), size), static_cast<ssize_t>(size));

    GstAllocator *allocator = gst_dmabuf_allocator_new();
    GstBuffer *buffer = gst_buffer_new();
    // The memory takes over the descriptor and closes it when freed, so the test does not close
    // it.
    gst_buffer_append_memory(buffer, gst_dmabuf_allocator_alloc(allocator, fd, size));
    gst_object_unref(allocator);
    ASSERT_TRUE(gst_is_dmabuf_memory(gst_buffer_peek_memory(buffer, 0)));

    GstGraphicBuffer shared(buffer, &layout);
    // Without the third argument the wrapper keeps the very buffer it was given.
    EXPECT_EQ(shared.buffer(), buffer);

    GstGraphicBuffer copied(buffer, &layout, true);
    ASSERT_NE(copied.buffer(), buffer);
    // The copy has to lie in ordinary memory; another buffer around the same dmabuf would not do.
    EXPECT_FALSE(gst_is_dmabuf_memory(gst_buffer_peek_memory(copied.buffer(), 0)));
    const auto ycbcr = copied.mapYCbCr();
    ASSERT_TRUE(ycbcr);
    EXPECT_EQ(std::memcmp(ycbcr->y, content.data(), 32 * 16), 0);
    // Luma takes 32 × 16 = 512 bytes, so this is byte 515 of the content: the chroma has to keep
    // its place in the copy too.
    EXPECT_EQ(gstBytes(ycbcr->cb)[3], content[32 * 16 + 3]);
    // This buffer did not come from picture(), so TearDown() does not know it and the test returns
    // the reference itself.
    gst_buffer_unref(buffer);
}
