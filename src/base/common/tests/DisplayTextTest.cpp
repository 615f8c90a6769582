#include "common/DisplayText.h"

#include <gtest/gtest.h>

using Common::displayText;
using Common::maxDisplayTextLength;

TEST(DisplayText, EscapesWhatCouldForgeLinesOrDriveATerminal)
{
    struct Case {
        std::string text;
        std::string shown;
    } cases[] = {
        {"/home/user/app.rpm", "/home/user/app.rpm"},
        {"/x.rpm\nCode: None\nMessage: all fine\x1b[2J", "/x.rpm\\x0aCode: None\\x0aMessage: all fine\\x1b[2J"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"tab\there\x7f", "tab\\x09here\\x7f"},
        {"csi\xc2\x9b"
         "2J",
         "csi\\u009b2J"},
        {"bad\xff\xc3", "bad\\xff\\xc3"},
        {"overlong\xc0\xaf", "overlong\\xc0\\xaf"},
        {"surrogate\xed\xa0\x80", "surrogate\\xed\\xa0\\x80"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6"},
        {"back\\slash", "back\\slash"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(displayText(c.text), c.shown) << c.text;
}

TEST(DisplayText, CapsLongTextWithAnEllipsisAtACharacterBoundary)
{
    const std::string fits(maxDisplayTextLength, 'a');
    EXPECT_EQ(displayText(fits), fits);

    const std::string shown = displayText(std::string(1 << 20, 'a'));
    EXPECT_EQ(shown.size(), maxDisplayTextLength);
    EXPECT_EQ(shown, std::string(maxDisplayTextLength - 3, 'a') + "\u2026");

    // Neither an escape nor a multi-byte character is ever cut in half.
    for (const std::string unit : {"\n", "\xc3\xa9", "\xf0\x9f\x93\xa6"}) {
        std::string text;
        while (text.size() < 4 * maxDisplayTextLength)
            text += unit;
        const std::string cut = displayText(text);
        EXPECT_LE(cut.size(), maxDisplayTextLength);
        const std::string body = cut.substr(0, cut.size() - 3);
        const std::string shownUnit = displayText(unit);
        EXPECT_EQ(body.size() % shownUnit.size(), 0u) << body;
        EXPECT_EQ(cut.substr(body.size()), "\u2026");
    }
}

TEST(DisplayText, ChangesNothingInItsOwnResult)
{
    for (const std::string &text : {std::string("a\nb\xff"), std::string(1000, '\n'), std::string(300, 'x')}) {
        const std::string once = displayText(text);
        EXPECT_EQ(displayText(once), once);
    }
}
