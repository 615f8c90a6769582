#include "common/DisplayText.h"

#include <cstdio>
#include <optional>

namespace Common {
namespace {

constexpr std::string_view ellipsis = "\u2026";

// The length of the well-formed UTF-8 sequence at the start of the text, if there is one.
std::optional<std::size_t> sequenceLength(std::string_view text)
{
    const auto byte = [&text](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;
    } else {
        return std::nullopt;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return std::nullopt;
    for (std::size_t index = 2; index < length; ++index) {
        if (byte(index) < 0x80 || byte(index) > 0xbf)
            return std::nullopt;
    }
    return length;
}

// The code point of a well-formed three-byte sequence.
unsigned codePoint(std::string_view sequence)
{
    const auto byte = [&sequence](std::size_t index) { return static_cast<unsigned char>(sequence[index]); };
    return (byte(0) & 0x0fu) << 12 | (byte(1) & 0x3fu) << 6 | (byte(2) & 0x3fu);
}

// Characters that make a display reorder the rest of the line (bidirectional embeddings, overrides
// and isolates) or start a new line (the line and paragraph separators): a caller could make a line
// read as something else, or as two lines.
bool reordersOrBreaksLines(unsigned codePoint)
{
    return (codePoint >= 0x2028 && codePoint <= 0x202e) || (codePoint >= 0x2066 && codePoint <= 0x2069);
}

std::string escaped(const char *format, unsigned value)
{
    char buffer[12];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// One character of the text as it is shown, and how many bytes of the text it stood for. A
// backslash of a caller's text is doubled, so that no text reads like an escape; one of a line put
// together from shown texts is kept, as it may begin such an escape.
std::pair<std::string, std::size_t> shownCharacter(std::string_view text, bool doubleBackslashes)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    const auto length = sequenceLength(text);
    if (!length)
        return {escaped("\\x%02x", lead), 1};
    if (*length == 1) {
        if (lead == '\\' && doubleBackslashes)
            return {"\\\\", 1};
        return {lead < 0x20 || lead == 0x7f ? escaped("\\x%02x", lead) : std::string(1, text[0]), 1};
    }
    // U+0080..U+009F: terminals take some of them as the start of a control sequence.
    if (lead == 0xc2 && static_cast<unsigned char>(text[1]) < 0xa0)
        return {escaped("\\u%04x", static_cast<unsigned char>(text[1])), 2};
    if (*length == 3 && reordersOrBreaksLines(codePoint(text.substr(0, 3))))
        return {escaped("\\u{%x}", codePoint(text.substr(0, 3))), 3};
    return {std::string(text.substr(0, *length)), *length};
}

std::string shownText(std::string_view text, std::size_t maxLength, bool doubleBackslashes)
{
    std::string result;
    // Where the text is cut when it turns out too long: the longest prefix that leaves room for the
    // ellipsis.
    std::size_t cut = 0;
    while (!text.empty()) {
        auto [character, consumed] = shownCharacter(text, doubleBackslashes);
        if (result.size() + character.size() + ellipsis.size() <= maxLength)
            cut = result.size() + character.size();
        result += character;
        text.remove_prefix(consumed);
        if (result.size() > maxLength) {
            result.resize(cut);
            result += ellipsis;
            return result;
        }
    }
    return result;
}

} // namespace

std::string displayText(std::string_view text)
{
    return shownText(text, maxDisplayTextLength, true);
}

std::string displayLine(std::string_view line, std::size_t maxLength)
{
    return shownText(line, maxLength, false);
}

} // namespace Common
