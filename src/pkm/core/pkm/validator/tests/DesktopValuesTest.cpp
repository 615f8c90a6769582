/*
 * Tables of accepted and rejected texts for two validators of desktop file values, the application
 * name and the colour. Both are called directly with a string, so no files or logger take part.
 */
#include "validator/DesktopValues.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(DesktopValues, NameNeedsAVisibleCharacterAndWellFormedText)
{
    // A no-break space is allowed inside a name but does not count as visible, so blanks alone
    // fail. The last rows are malformed UTF-8: C1 81 is an overlong form of "A", ED A0 80 encodes
    // U+D800 and F4 90 80 80 encodes U+110000.
    const struct {
        const char *name;
        std::string text;
        bool valid;
    } cases[] = {
        {"letters", "Example", true},
        {"inner no-break space",
         "My\xC2\xA0"
         "App",
         true},
        {"inner space", "My App", true},
        {"other script", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80", true},
        {"emoji", "\xF0\x9F\x98\x80", true},
        {"empty", "", false},
        {"only blanks", " \xC2\xA0 ", false},
        {"tab", "My\tApp", false},
        {"control",
         "My\x01"
         "App",
         false},
        {"line separator",
         "My\xE2\x80\xA8"
         "App",
         false},
        {"ideographic space",
         "My\xE3\x80\x80"
         "App",
         false},
        {"format character",
         "My\xE2\x80\x8B"
         "App",
         false},
        {"private use",
         "My\xEE\x80\x80"
         "App",
         false},
        {"unassigned",
         "My\xF3\xA0\x80\x80"
         "App",
         false},
        {"truncated sequence", "My\xC3", false},
        {"overlong form", "\xC1\x81", false},
        {"encoded surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Validator::isValidName(c.text), c.valid) << c.name;
}

TEST(DesktopValues, ColourIsAHashAndThreeOrSixDigitsAsAStreamReadsThem)
{
    // The length after the hash is checked as well as the digits: "#0x1" passes with three
    // characters, while "#12345g" has six but the extraction stops at the g.
    const struct {
        const char *text;
        bool colour;
    } cases[] = {
        {"#fff", true},
        {"#A0B1C2", true},
        {"#000000", true},
        {"#ffff", false},
        {"#GGGGGG", false},
        {"A0B1C2A", false},
        {"#ff", false},
        {"", false},
        {"#", false},
        {"#12345g", false},
        // What a hexadecimal stream extraction takes besides digits.
        {"#0x1", true},
        {"#-ff", true},
        {"# ff", true},
        {"#ff ", false},
        {"#+-1", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Validator::isHexColor(c.text), c.colour) << c.text;
}

} // namespace
