/*
 * Exercises the camera base class without hardware, through a subclass that serves a fixed table
 * of capabilities and remembers the one it was asked to start. The tests call base methods for
 * format lookup, rate rounding, closest match and ranges, and these draw their data from the
 * subclass's overrides. Each test builds its own camera, so the order of the tests does not
 * matter.
 */
#include "frameflow/internal/BaseCamera.h"
#include "frameflow/internal/BaseCameraManager.h"

#include <gtest/gtest.h>

using namespace Talvor::FrameFlow;
using namespace Talvor::FrameFlow::Internal;

namespace {

class TableCamera : public BaseCamera {
public:
    explicit TableCamera(std::vector<CameraCapability> table)
        : m_table(std::move(table))
    {
    }

    bool getInfo(CameraInfo &) override { return false; }
    using BaseCamera::startCapture;
    // Without the using-declaration above, this override would hide the base overload that takes a
    // CameraCapabilityEx, which the rounding test calls.
    bool startCapture(const CameraCapability &capability, PixelFormat) override
    {
        started = capability;
        return true;
    }
    bool stopCapture() override { return true; }
    bool captureStarted() const override { return false; }
    std::string getParameterRange(CameraParameter) override { return {}; }
    std::string getParameter(CameraParameter) override { return {}; }
    bool setParameter(CameraParameter, const std::string &) override { return false; }
    std::vector<PixelFormatDescription> getSupportedFormats() override
    {
        // I420 stands here twice with different second values: the plain format list must keep
        // both entries, and a lookup by description must compare both fields.
        return {{PixelFormat::I420, 0}, {PixelFormat::NV12, 7}, {PixelFormat::I420, 1}};
    }
    bool queryCapabilities(std::vector<CameraCapability> &capabilities) override
    {
        capabilities = m_table;
        return true;
    }

    CameraCapability started;

private:
    std::vector<CameraCapability> m_table;
};

const std::vector<CameraCapability> threeSizes = {{640, 480, 30}, {1280, 720, 30}, {1280, 720, 15}};

} // namespace

TEST(CameraFormats, MatchFormatAndWholeQualifier)
{
    TableCamera camera(threeSizes);
    EXPECT_EQ(camera.getSupportedPixelFormats(),
              (std::vector<PixelFormat>{PixelFormat::I420, PixelFormat::NV12, PixelFormat::I420}));
    EXPECT_TRUE(camera.isFormatSupported(PixelFormat::NV12));
    EXPECT_FALSE(camera.isFormatSupported(PixelFormat::NV21));
    EXPECT_TRUE(camera.isFormatSupported(PixelFormatDescription{PixelFormat::NV12, 7}));
    EXPECT_FALSE(camera.isFormatSupported(PixelFormatDescription{PixelFormat::NV12, 0}));
}

TEST(FrameRateFraction, RoundsHalvesAwayFromZeroAndTreatsZeroAsNoRate)
{
    // 30000/1001 is 29.97 and gives 30, 25/2 is 12.5 and gives 13, and 1/3 falls to 0. A zero
    // denominator must give 0 without dividing.
    const struct {
        Fraction rate;
        int expected;
    } cases[] = {{{30000, 1001}, 30}, {{25, 2}, 13}, {{30, 1}, 30}, {{0, 1}, 0}, {{30, 0}, 0}, {{1, 3}, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(BaseCamera::frameRate(c.rate), c.expected) << c.rate.numerator << "/" << c.rate.denominator;

    TableCamera camera(threeSizes);
    EXPECT_TRUE(camera.startCapture(CameraCapabilityEx{640, 480, {30000, 1001}}, PixelFormat::I420));
    EXPECT_EQ(camera.started.frameRate, 30);
    EXPECT_EQ(camera.started.width, 640);
}

TEST(ClosestCapability, FiltersFieldsInTheOrderOfThePriority)
{
    // Each field in turn keeps only the entries nearest to the wanted value. For 1000x400 at 16
    // with the rate first, 15 is nearest and leaves one entry, so 1280x720 wins although 480 is
    // nearer to 400. For 700x700 with the height first, 720 beats 480, which rules out 640
    // although it is the nearer width. The value 7 names no order, so nothing is filtered and the
    // first entry is expected.
    const struct {
        CameraCapabilityEx wanted;
        CameraCapabilityPriority priority;
        CameraCapability expected;
    } cases[] = {
        {{1280, 720, {25, 1}}, CameraCapabilityPriority::WidthHeightFrameRate, {1280, 720, 30}},
        {{1000, 1000, {30, 1}}, CameraCapabilityPriority::FrameRateWidthHeight, {1280, 720, 30}},
        {{1000, 400, {16, 1}}, CameraCapabilityPriority::FrameRateHeightWidth, {1280, 720, 15}},
        {{700, 700, {30, 1}}, CameraCapabilityPriority::HeightWidthFrameRate, {1280, 720, 30}},
        {{1280, 720, {15, 1}}, static_cast<CameraCapabilityPriority>(7), {640, 480, 30}},
        // A zero denominator is no rate at all: 15 is closer to it than 30.
        {{1280, 720, {30, 0}}, CameraCapabilityPriority::WidthHeightFrameRate, {1280, 720, 15}},
    };
    TableCamera camera(threeSizes);
    for (const auto &c : cases) {
        CameraCapabilityEx result{};
        ASSERT_TRUE(camera.findClosestCapability(PixelFormat::I420, c.wanted, result, c.priority));
        EXPECT_EQ(result.width, c.expected.width) << static_cast<int>(c.priority);
        EXPECT_EQ(result.height, c.expected.height) << static_cast<int>(c.priority);
        EXPECT_EQ(result.frameRate.numerator, static_cast<std::uint32_t>(c.expected.frameRate));
        EXPECT_EQ(result.frameRate.denominator, 1u);
    }

    TableCamera empty({});
    // Odd values show that a failed search leaves the caller's result alone.
    CameraCapabilityEx untouched{1, 2, {3, 4}};
    EXPECT_FALSE(empty.findClosestCapability(PixelFormat::I420, {640, 480, {30, 1}}, untouched,
                                             CameraCapabilityPriority::WidthHeightFrameRate));
    EXPECT_EQ(untouched.width, 1);
}

TEST(CapabilityRanges, SpanAllCapabilitiesOfASupportedFormat)
{
    // No single entry holds all the limits: the smallest size comes from the 60 fps entry and the
    // lowest rate from the 640x480 one, so each field needs its own minimum and maximum.
    TableCamera camera({{640, 480, 15}, {1920, 1080, 30}, {320, 240, 60}});
    CameraCapabilityRanges ranges{};
    ASSERT_TRUE(camera.queryCapabilityRanges(PixelFormat::NV12, ranges));
    EXPECT_EQ(ranges.width.minimum, 320u);
    EXPECT_EQ(ranges.width.maximum, 1920u);
    EXPECT_EQ(ranges.height.minimum, 240u);
    EXPECT_EQ(ranges.height.maximum, 1080u);
    EXPECT_EQ(ranges.frameRate.minimum.numerator, 15u);
    EXPECT_EQ(ranges.frameRate.maximum.numerator, 60u);
    EXPECT_EQ(ranges.frameRate.step.denominator, 1u);

    EXPECT_FALSE(camera.queryCapabilityRanges(PixelFormat::NV21, ranges));
    TableCamera empty({});
    EXPECT_FALSE(empty.queryCapabilityRanges(PixelFormat::I420, ranges));
}
