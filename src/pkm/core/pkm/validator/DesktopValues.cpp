/*
 * Checks two kinds of desktop-file text: a name is decoded code point by code point with ICU and
 * judged by character category, and a colour is handed to a hexadecimal stream extraction.
 */
#include "validator/DesktopValues.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <climits>
#include <sstream>

namespace Validator {
namespace {

bool isAllowedBlank(UChar32 c)
{
    return c == 0x0020 || c == 0x00A0;
}

bool isForbiddenCategory(UChar32 c)
{
    static const std::array<int8_t, 8> forbidden = {
        U_UNASSIGNED,   U_SPACE_SEPARATOR, U_LINE_SEPARATOR,   U_PARAGRAPH_SEPARATOR,
        U_CONTROL_CHAR, U_FORMAT_CHAR,     U_PRIVATE_USE_CHAR, U_SURROGATE,
    };
    const int8_t category = u_charType(c);
    for (const int8_t f : forbidden) {
        if (f == category)
            return true;
    }
    return false;
}

} // namespace

bool isValidName(const std::string &text)
{
    if (text.empty() || text.size() > static_cast<size_t>(INT32_MAX))
        return false;
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    bool visible = false;
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0)
            return false;
        // Both blanks are space separators themselves, so they must be let through before the
        // category test. Skipping them leaves visible unset, so a name of blanks alone is refused.
        if (isAllowedBlank(c))
            continue;
        if (isForbiddenCategory(c))
            return false;
        visible = true;
    }
    return visible;
}

bool isHexColor(const std::string &text)
{
    if ((text.size() != 4 && text.size() != 7) || text.front() != '#')
        return false;
    std::istringstream digits(text.substr(1));
    int value = 0;
    digits >> std::hex >> value;
    // eof() holds only when the extraction used up the text: "#12g" stops at the g and is refused.
    return !digits.fail() && digits.eof();
}

} // namespace Validator
