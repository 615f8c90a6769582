/*
 * Works out format and capability answers from two lists the camera reports, fetching them again
 * on each call and keeping nothing in between. Frame rates arrive as fractions while the
 * capability list holds whole numbers, so frameRate converts them before a capture starts or a
 * search compares. The closest-capability search narrows its copy of the list one field at a time
 * through filterClosest.
 */
#include "frameflow/internal/BaseCamera.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numeric>

namespace Talvor {
namespace FrameFlow {
namespace Internal {

namespace {

// Unsigned running extremes; a minimum of 0 counts as unset, so the next value replaces it.
struct Extremes {
    std::uint32_t minimum = 0;
    std::uint32_t maximum = 0;

    void take(std::uint32_t value)
    {
        if (minimum == 0 || value < minimum)
            minimum = value;
        if (value > maximum)
            maximum = value;
    }
};

} // namespace

std::vector<PixelFormat> BaseCamera::getSupportedPixelFormats()
{
    std::vector<PixelFormat> formats;
    // A pixel format that several descriptions share appears once for each of them.
    for (const auto &description : getSupportedFormats())
        formats.push_back(description.format);
    return formats;
}

bool BaseCamera::isFormatSupported(const PixelFormatDescription &format)
{
    const auto descriptions = getSupportedFormats();
    return std::find(descriptions.begin(), descriptions.end(), format) != descriptions.end();
}

bool BaseCamera::isFormatSupported(PixelFormat format)
{
    const auto descriptions = getSupportedFormats();
    return std::any_of(descriptions.begin(), descriptions.end(),
                       [format](const PixelFormatDescription &description) { return description.format == format; });
}

int BaseCamera::frameRate(const Fraction &rate)
{
    // Returning early keeps a zero denominator, or a zero divisor from gcd(0, 0), out of the
    // divisions below.
    if (rate.numerator == 0 || rate.denominator == 0)
        return 0;
    const std::uint32_t divisor = std::gcd(rate.numerator, rate.denominator);
    // 30000/1001 is about 29.97 and gives 30; 15/2 is 7.5 and gives 8.
    return static_cast<int>(std::round(double(rate.numerator / divisor) / double(rate.denominator / divisor)));
}

bool BaseCamera::startCapture(const CameraCapabilityEx &capability, PixelFormat format)
{
    // The CameraCapability argument selects the overload inherited from Camera, which the
    // using-declaration in the header keeps visible.
    return startCapture(CameraCapability{capability.width, capability.height, frameRate(capability.frameRate)}, format);
}

bool BaseCamera::queryCapabilityRanges(PixelFormat format, CameraCapabilityRanges &ranges)
{
    std::vector<CameraCapability> capabilities;
    // The format only decides whether there is an answer; the ranges cover the whole list. On
    // failure the caller's ranges stay untouched.
    if (!isFormatSupported(format) || !queryCapabilities(capabilities) || capabilities.empty())
        return false;
    Extremes width, height, rate;
    for (const auto &capability : capabilities) {
        width.take(static_cast<std::uint32_t>(capability.width));
        height.take(static_cast<std::uint32_t>(capability.height));
        rate.take(static_cast<std::uint32_t>(capability.frameRate));
    }
    // Each extreme is found separately, so the smallest width and the smallest height may come
    // from different capabilities. Rates of 15 and 30 become 15/1 and 30/1.
    ranges.width = {width.minimum, width.maximum, 0};
    ranges.height = {height.minimum, height.maximum, 0};
    ranges.frameRate = {{rate.minimum, 1}, {rate.maximum, 1}, {0, 1}};
    return true;
}

void BaseCamera::filterClosest(std::vector<CameraCapability> &capabilities, int wanted, int CameraCapability::*field)
{
    if (capabilities.empty())
        return;
    // Differences in 64 bits: extreme values from a caller must not overflow.
    const auto distance = [&](const CameraCapability &capability) {
        return std::llabs(std::int64_t{wanted} - capability.*field);
    };
    long long closest = distance(capabilities.front());
    for (const auto &capability : capabilities)
        closest = std::min(closest, distance(capability));
    // Ties survive: for a wanted 700, widths 640 and 760 are both 60 away and both stay, while
    // 1280 goes. At least one entry always remains, since the closest distance came from the list
    // itself.
    capabilities.erase(
        std::remove_if(capabilities.begin(), capabilities.end(),
                       [&](const CameraCapability &capability) { return distance(capability) != closest; }),
        capabilities.end());
}

bool BaseCamera::findClosestCapability(PixelFormat, const CameraCapabilityEx &wanted, CameraCapabilityEx &result,
                                       CameraCapabilityPriority priority)
{
    std::vector<CameraCapability> capabilities;
    if (!queryCapabilities(capabilities) || capabilities.empty())
        return false;
    // A wanted rate with a zero part becomes 0 here, which favours the lowest rate.
    const CameraCapability target{wanted.width, wanted.height, frameRate(wanted.frameRate)};
    using Field = int CameraCapability::*;
    constexpr Field width = &CameraCapability::width;
    constexpr Field height = &CameraCapability::height;
    constexpr Field rate = &CameraCapability::frameRate;
    std::vector<Field> order;
    switch (priority) {
    case CameraCapabilityPriority::WidthHeightFrameRate:
        order = {width, height, rate};
        break;
    case CameraCapabilityPriority::HeightWidthFrameRate:
        order = {height, width, rate};
        break;
    case CameraCapabilityPriority::FrameRateWidthHeight:
        order = {rate, width, height};
        break;
    case CameraCapabilityPriority::FrameRateHeightWidth:
        order = {rate, height, width};
        break;
    }
    // Later fields only break ties left by earlier ones. Wanting 1280x720 at 30 from 1280x960 at
    // 30, 1280x720 at 15 and 640x720 at 30, width-first order picks the second, and
    // rate-then-width order the first.
    for (const Field field : order)
        filterClosest(capabilities, target.*field, field);
    // Capabilities still tied after all three fields are equal in each, so taking the first loses
    // nothing.
    const CameraCapability &chosen = capabilities.front();
    result.width = chosen.width;
    result.height = chosen.height;
    result.frameRate = {static_cast<std::uint32_t>(chosen.frameRate), 1};
    return true;
}

} // namespace Internal
} // namespace FrameFlow
} // namespace Talvor
