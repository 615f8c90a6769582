/*
 * Checks the texts that pixel formats and sizes turn into.
 */
#include "frameflow/Types.h"

#include <gtest/gtest.h>

using namespace Talvor::FrameFlow;

TEST(PixelFormatText, NamesNamedValuesAndSpellsFourCharacterCodes)
{
    // A value without a name is spelled as its four bytes, lowest first, so 3 gives \x03 and three
    // NULs. The explicit length 4 keeps those NULs, where a plain literal would end at the first.
    const struct {
        PixelFormat format;
        std::string text;
    } cases[] = {
        {PixelFormat::Invalid, "Invalid"},
        {PixelFormat::YUV420SemiPlanar, "YUV420SemiPlanar"},
        {PixelFormat::YCbCrFlexible, "YCbCrFlexible"},
        {PixelFormat::Raw, "Raw"},
        {PixelFormat::Preferred, "Preferred"},
        {PixelFormat::NV12, "NV12"},
        {PixelFormat::NV21, "NV21"},
        {PixelFormat::I420, "YU12"},
        {PixelFormat::XRGB32, "BX24"},
        {static_cast<PixelFormat>(3), std::string("\x03\0\0\0", 4)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(toString(c.format), c.text) << static_cast<unsigned>(c.format);
}

TEST(SizeText, IsWidthAndHeightInParentheses)
{
    EXPECT_EQ((Size{176, 144}.toString()), "(176,144)");
    EXPECT_EQ((Size{-1, 0}.toString()), "(-1,0)");
}
