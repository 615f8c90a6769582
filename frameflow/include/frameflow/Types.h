/*
 * Fixes the numbers and memory layouts that a host and its modules must share, because they pass
 * these objects to each other directly. Metadata structures configure a codec, frame structures
 * describe picture memory through pointers and strides, and capability structures describe camera
 * modes. The frames own no pixels: whoever fills in the pointers has to keep that memory alive
 * while the frame is in use. Fields have defaults, so a fresh object is zero, null or Invalid
 * rather than random. A change to a field or value has to be made on both sides together, and the
 * assertions at the end stop the build when a pinned one moves.
 */
#pragma once

// Enumerations and plain value structures that cross a camera-stream module's boundary. Their
// values and layouts are part of the modules' binary interface: the static_asserts below pin them.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Talvor {
namespace FrameFlow {

enum class CodecType : std::uint32_t {
    None = 0,
    VP8 = 1,
    VP9 = 2,
    H264 = 3,
    H265 = 4,
};

// A key frame can be decoded by itself, while a delta frame depends on frames before it, so a
// stream has to start with Key.
enum class FrameType : std::uint32_t {
    Key = 0,
    Delta = 1,
};

enum class CameraCapabilityPriority : std::uint32_t {
    WidthHeightFrameRate = 0,
    HeightWidthFrameRate = 1,
    FrameRateWidthHeight = 2,
    FrameRateHeightWidth = 3,
};

/// A named pixel format or a four-character code, its first character in the lowest byte.
enum class PixelFormat : std::uint32_t {
    Invalid = 0,
    YUV420Planar = 1,
    YUV420SemiPlanar = 2,
    YCbCrFlexible = 255,
    Mappable = 65531,
    NotMappable = 65532,
    Raw = 65533,
    Encoded = 65534,
    Preferred = 65535,
    // Read from the lowest byte, 0x59 0x55 0x31 0x32 spells "YU12", so the code's text differs
    // from the enumerator's name. NV12 below does spell its own name.
    I420 = 0x32315559,
    NV12 = 0x3231564E,
    NV21 = 0x3132564E,
    XRGB32 = 0x34325842,
};

/// The text form of a pixel format: a named value's name, else the value's four bytes as
/// characters, lowest byte first (zero bytes included).
std::string toString(PixelFormat format);

enum class LogLevel : std::uint32_t {
    Debug = 0,
    Info = 1,
    Error = 2,
};

enum class VideoDecoderParameter : std::uint32_t {
    Implementation = 0,
    CropRectangle = 1,
    SizeRange = 2,
    Alignment = 3,
};

enum class VideoEncoderParameter : std::uint32_t {
    Implementation = 0,
    BitrateMode = 1,
    Rotation = 2,
    FlipHorizontal = 3,
    FlipVertical = 4,
    // The numbers jump from 4 to 8 and must stay so. SizeRange and Alignment are 2 and 3 for the
    // decoder, so the two parameter enumerations cannot stand in for each other.
    SizeRange = 8,
    Alignment = 9,
};

/// Camera parameter identifiers; each camera implementation defines the values it knows.
enum class CameraParameter : std::uint32_t {};

struct Size {
    std::int32_t width = 0;
    std::int32_t height = 0;

    /// "(" width "," height ")".
    std::string toString() const { return "(" + std::to_string(width) + "," + std::to_string(height) + ")"; }
};

struct SizeRange {
    Size smallest;
    Size largest;
};

// Contains a std::string, so host and module must be built with the same string layout. With a
// 32-byte string, id lies at 8, rank at 40 and hardware at 48.
struct VideoCodecInfo {
    CodecType codecType = CodecType::None;
    bool encoder = false;
    std::string id;
    std::int32_t rank = 0;
    std::int32_t maxInstances = 0;
    bool hardware = false;
};

struct VideoDecoderMetadata {
    CodecType codecType = CodecType::None;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t framerate = 0;
    // Fills the structure up to 32 bytes: four fields of 4 bytes, then these 16.
    std::uint8_t reserved[16] = {};
};

struct VideoEncoderMetadata {
    CodecType codecType = CodecType::None;
    // Signed here but unsigned in the decoder's metadata, so copying between the two needs a
    // conversion.
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Distance between the starts of two rows. CodecBench passes the width, as its NV12 rows have
    // no padding.
    std::int32_t stride = 0;
    // Keeps bitrate at offset 20, after five fields of 4 bytes, so it cannot be dropped.
    std::int32_t reserved = 0;
    std::uint32_t bitrate = 0;
    std::uint32_t framerate = 0;
};

// Describes planar and interleaved chroma alike: the next Cb or Cr sample in a row is chromaStep
// bytes on. For NV12, cr is cb plus 1 and the step is 2; with separate planes the step is 1. With
// 8-byte pointers, height ends at 34 and padding puts timestamp at 40, for 48 bytes in all.
struct YCbCrFrame {
    const void *y = nullptr;
    const void *cb = nullptr;
    const void *cr = nullptr;
    std::uint16_t yStride = 0;
    std::uint16_t cStride = 0;
    std::uint16_t chromaStep = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint64_t timestamp = 0;
};

// Three 16-bit fields take 6 bytes, and 2 bytes of padding align the pointer at offset 8.
struct FramePlane {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t stride = 0;
    const void *data = nullptr;
};

struct Frame {
    PixelFormat format = PixelFormat::Invalid;
    // Always four entries; one that is not filled in keeps a null data pointer. With 8-byte
    // pointers they span offsets 8 to 72, where timestamp begins.
    FramePlane planes[4];
    std::uint64_t timestamp = 0;
};

/// One plane of packed pixels that an encoder may take in place of a mapped frame.
struct RawImageFrame {
    PixelFormat format = PixelFormat::Invalid;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint32_t stride = 0;
    const void *data = nullptr;
    std::size_t size = 0;
    std::uint64_t timestamp = 0;
};

struct CameraCapability {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t frameRate = 0;
};

// Holds rates that are no whole number, such as 30000/1001 for about 29.97. The denominator
// defaults to 1, so a fresh value is 0 and can be divided out.
struct Fraction {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 1;
};

struct CameraCapabilityEx {
    std::int32_t width = 0;
    std::int32_t height = 0;
    Fraction frameRate;
};

struct IntRange {
    std::uint32_t minimum = 0;
    std::uint32_t maximum = 0;
    std::uint32_t step = 0;
};

struct FractionRange {
    Fraction minimum;
    Fraction maximum;
    Fraction step;
};

// Two ranges of 12 bytes put frameRate at 24, and its three fractions of 8 bytes bring the total
// to 48.
struct CameraCapabilityRanges {
    IntRange width;
    IntRange height;
    FractionRange frameRate;
};

struct PixelFormatDescription {
    PixelFormat format = PixelFormat::Invalid;
    std::uint64_t qualifier = 0;

    bool operator==(const PixelFormatDescription &other) const
    {
        // The qualifier counts too: equal formats with different qualifiers are different
        // descriptions.
        return format == other.format && qualifier == other.qualifier;
    }
    // Defined through operator== so that the two cannot disagree when a field is added.
    bool operator!=(const PixelFormatDescription &other) const { return !(*this == other); }
};

struct CameraInfo {
    std::string id;
    std::string name;
    std::string provider;
    std::uint64_t reserved = 0;
};

static_assert(sizeof(CodecType) == 4 && sizeof(FrameType) == 4 && sizeof(CameraCapabilityPriority) == 4);
static_assert(sizeof(PixelFormat) == 4 && sizeof(LogLevel) == 4 && sizeof(CameraParameter) == 4);
static_assert(sizeof(VideoDecoderParameter) == 4 && sizeof(VideoEncoderParameter) == 4);
static_assert(static_cast<std::uint32_t>(CodecType::H265) == 4);
static_assert(static_cast<std::uint32_t>(CameraCapabilityPriority::FrameRateHeightWidth) == 3);
static_assert(static_cast<std::uint32_t>(PixelFormat::YCbCrFlexible) == 255);
static_assert(static_cast<std::uint32_t>(PixelFormat::Raw) == 65533);
// Builds the code from its characters, first one lowest, as a check on the hexadecimal constants;
// the shifts bind tighter than the ors.
static_assert(static_cast<std::uint32_t>(PixelFormat::I420) == ('Y' | 'U' << 8 | '1' << 16 | '2' << 24));
static_assert(static_cast<std::uint32_t>(PixelFormat::NV12) == ('N' | 'V' << 8 | '1' << 16 | '2' << 24));
static_assert(static_cast<std::uint32_t>(PixelFormat::NV21) == ('N' | 'V' << 8 | '2' << 16 | '1' << 24));
static_assert(static_cast<std::uint32_t>(PixelFormat::XRGB32) == ('B' | 'X' << 8 | '2' << 16 | '4' << 24));
static_assert(static_cast<std::uint32_t>(LogLevel::Error) == 2);
static_assert(static_cast<std::uint32_t>(VideoEncoderParameter::SizeRange) == 8);
static_assert(static_cast<std::uint32_t>(VideoEncoderParameter::Alignment) == 9);

static_assert(sizeof(Size) == 8 && sizeof(SizeRange) == 16);
static_assert(offsetof(VideoCodecInfo, encoder) == 4 && offsetof(VideoCodecInfo, id) == 8);
// Written relative to sizeof(std::string), since that size differs between standard libraries.
static_assert(offsetof(VideoCodecInfo, rank) == 8 + sizeof(std::string));
static_assert(offsetof(VideoCodecInfo, hardware) == 16 + sizeof(std::string));
static_assert(sizeof(VideoDecoderMetadata) == 32);
static_assert(sizeof(VideoEncoderMetadata) == 28 && offsetof(VideoEncoderMetadata, bitrate) == 20);
static_assert(sizeof(CameraCapability) == 12 && sizeof(CameraCapabilityEx) == 16);
static_assert(sizeof(CameraCapabilityRanges) == 48 && offsetof(CameraCapabilityRanges, frameRate) == 24);
static_assert(sizeof(PixelFormatDescription) == 16 && offsetof(PixelFormatDescription, qualifier) == 8);
static_assert(sizeof(CameraInfo) == 3 * sizeof(std::string) + 8);
static_assert(sizeof(FramePlane) == 8 + sizeof(void *));
// Offsets are given in pointer sizes; with 8-byte pointers this demands yStride at 24 and height
// at 32.
static_assert(offsetof(YCbCrFrame, yStride) == 3 * sizeof(void *) &&
              offsetof(YCbCrFrame, height) == 3 * sizeof(void *) + 8);
static_assert(offsetof(YCbCrFrame, timestamp) == 3 * sizeof(void *) + 16 &&
              sizeof(YCbCrFrame) == 3 * sizeof(void *) + 24);
static_assert(offsetof(Frame, planes) == 8 && offsetof(Frame, timestamp) == 8 + 4 * sizeof(FramePlane));

} // namespace FrameFlow
} // namespace Talvor
