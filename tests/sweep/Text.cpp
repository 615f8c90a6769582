#include "Text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

namespace Sweep {
namespace {

/// The code point of the UTF-8 sequence at TEXT[AT] and its length, or nothing for a byte that
/// begins none.
std::optional<std::pair<std::uint32_t, std::size_t>> decode(std::string_view text, std::size_t at)
{
    const auto byte = static_cast<unsigned char>(text[at]);
    std::size_t length = byte < 0x80           ? 1
                         : (byte >> 5) == 0x6  ? 2
                         : (byte >> 4) == 0xe  ? 3
                         : (byte >> 3) == 0x1e ? 4
                                               : 0;
    if (!length || at + length > text.size())
        return std::nullopt;
    std::uint32_t point = length == 1 ? byte : byte & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xc0) != 0x80)
            return std::nullopt;
        point = (point << 6) | (next & 0x3f);
    }
    return std::pair(point, length);
}

bool isFormatControl(std::uint32_t point)
{
    return (point >= 0x202a && point <= 0x202e) || (point >= 0x2066 && point <= 0x2069) || point == 0x2028 ||
           point == 0x2029 || point == 0x200e || point == 0x200f || point == 0x061c;
}

std::string controlName(unsigned char byte)
{
    static const char *const names[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
                                          "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
                                          "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    return byte < 32 ? names[byte] : "DEL";
}

} // namespace

std::string shown(std::string_view text, std::size_t max)
{
    std::string out;
    char escape[16];
    for (std::size_t at = 0; at < text.size();) {
        if (out.size() >= max) {
            out += "…";
            break;
        }
        const auto point = decode(text, at);
        if (!point) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[at]));
            out += escape;
            ++at;
            continue;
        }
        const auto [code, length] = *point;
        if (code < 0x20 || code == 0x7f || (code >= 0x80 && code < 0xa0)) {
            std::snprintf(escape, sizeof escape, "\\x%02x", code);
            out += escape;
        } else if (isFormatControl(code)) {
            std::snprintf(escape, sizeof escape, "\\u{%04X}", code);
            out += escape;
        } else if (code == '\\') {
            out += "\\\\";
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out;
}

std::optional<RawCharacter> findRawCharacter(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7f)
            return RawCharacter{at, controlName(byte)};
        const auto point = decode(text, at);
        if (!point) {
            ++at;
            continue;
        }
        const auto [code, length] = *point;
        if ((code >= 0x80 && code < 0xa0) || isFormatControl(code)) {
            char name[16];
            std::snprintf(name, sizeof name, "U+%04X", code);
            return RawCharacter{at, name};
        }
        at += length;
    }
    return std::nullopt;
}

std::optional<RawFindings> findRawCharacters(std::string_view text, std::size_t lines)
{
    // A line is shown for each kind of raw character it is the first to hold, so that one kind
    // written often does not hide another.
    RawFindings found;
    std::size_t shownLines = 0, rawLines = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        bool news = false, raw = false;
        std::size_t first = 0;
        for (std::size_t from = 0; const auto character = findRawCharacter(line.substr(from));) {
            if (!raw)
                first = from + character->offset;
            raw = true;
            if (found.names.find(character->name) == std::string::npos) {
                found.names += (found.names.empty() ? "" : ", ") + character->name;
                news = true;
            }
            from += character->offset + 1;
        }
        rawLines += raw;
        if (news && shownLines < lines) {
            // A raw line feed of a caller's text starts a line of its own: the end of the line
            // before shows what wrote it.
            const std::string_view before = text.substr(0, at ? at - 1 : 0);
            const std::string_view tail = before.substr(before.size() > 80 ? before.size() - 80 : 0);
            const std::size_t lineStart = tail.rfind('\n');
            const std::string_view previous = lineStart == std::string_view::npos ? tail : tail.substr(lineStart + 1);
            found.lines += "\n      | " + (previous.empty() ? "" : "…" + shown(previous, 100) + "⏎") +
                           lineAround(text, at + first);
            ++shownLines;
        }
        at = end + 1;
    }
    if (found.names.empty())
        return std::nullopt;
    if (rawLines > shownLines)
        found.lines += "\n      | (" + std::to_string(rawLines - shownLines) + " more lines with raw characters)";
    return found;
}

std::string lineAround(std::string_view text, std::size_t offset)
{
    const std::size_t begin = offset == 0 ? 0 : text.rfind('\n', offset - 1);
    const std::size_t start = begin == std::string_view::npos || offset == 0 ? 0 : begin + 1;
    // A raw line feed in the middle of a caller's text ends the line early; the caller's text is
    // what matters, so show from a little before the character.
    const std::size_t from = offset - start > 120 ? offset - 120 : start;
    const std::size_t end = text.find('\n', offset + 1);
    return (from > start ? "…" : "") + shown(text.substr(from, end == std::string_view::npos ? end : end - from), 300);
}

std::string rareLines(std::string_view text, std::size_t lines)
{
    // Lines are told apart by their start, before any caller's text they carry.
    constexpr std::size_t Start = 24;
    std::map<std::string_view, std::size_t> starts;
    std::vector<std::string_view> all;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        all.push_back(text.substr(at, end - at));
        ++starts[all.back().substr(0, Start)];
        at = end + 1;
    }
    std::string out;
    std::size_t count = 0;
    for (const std::string_view line : all) {
        if (starts[line.substr(0, Start)] == 1 && count++ < lines)
            out += "\n      | " + shown(line, 240);
    }
    return out;
}

std::string firstLines(std::string_view text, std::size_t lines)
{
    std::string out;
    std::size_t at = 0, count = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string_view line = text.substr(at, end == std::string_view::npos ? end : end - at);
        if (count < lines)
            out += "\n      | " + shown(line, 240);
        ++count;
        at = end == std::string_view::npos ? text.size() : end + 1;
    }
    if (count > lines)
        out += "\n      | (" + std::to_string(count - lines) + " more lines)";
    return out;
}

} // namespace Sweep
