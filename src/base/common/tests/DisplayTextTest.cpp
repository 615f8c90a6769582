#include "common/DisplayText.h"

#include <gtest/gtest.h>
#include <set>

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
        // A backslash of the text is doubled: what a caller writes never reads like an escape.
        {"back\\slash", "back\\\\slash"},
        {"forged\\x0aline", "forged\\\\x0aline"},
        // Bidirectional embeddings, overrides and isolates, and the line and paragraph separators;
        // their neighbours stay.
        {"\u202a\u202b\u202c\u202d\u202e", "\\u{202a}\\u{202b}\\u{202c}\\u{202d}\\u{202e}"},
        {"file\u2066gpj.exe\u2069", "file\\u{2066}gpj.exe\\u{2069}"},
        {"\u2067\u2068", "\\u{2067}\\u{2068}"},
        {"one\u2028two\u2029three", "one\\u{2028}two\\u{2029}three"},
        {"\u2027\u202f\u2065\u206a", "\u2027\u202f\u2065\u206a"},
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
    for (const std::string unit : {"\n", "\\", "\u202e", "\xc3\xa9", "\xf0\x9f\x93\xa6"}) {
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

TEST(DisplayText, NoTwoTextsShowTheSame)
{
    // Raw bytes and characters, the texts that show them once escaped, and those shown once more.
    std::set<std::string> texts{"\n", "\xc2\x9b", "\u202e", "\\", "\xff", "a\\b"};
    for (int round = 0; round < 2; ++round) {
        for (const std::string &text : std::set<std::string>(texts))
            texts.insert(displayText(text));
    }
    std::set<std::string> shown;
    for (const std::string &text : texts)
        EXPECT_TRUE(shown.insert(displayText(text)).second) << text << " shows as another text does";
    EXPECT_EQ(texts.size(), 18u);
}
