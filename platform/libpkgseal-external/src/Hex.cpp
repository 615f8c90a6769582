/*
 * Converts bytes to lower-case hex and back, two digits a byte; decode takes either case, so
 * encoding its result gives a text in uniform spelling.
 */
#include "Hex.h"

#include "PackageSignatures/Error.h"

namespace PackageSignatures::Hex {

namespace {

int digitValue(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    // Lies outside 0 to 15, so decode can tell a bad character from the digit 0.
    return -1;
}

} // namespace

std::string encode(const std::uint8_t *data, std::size_t length)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        // The high half goes first: 0xa7 becomes "a7".
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 0x0f]);
    }
    return text;
}

std::string encode(const Bytes &bytes)
{
    return encode(bytes.data(), bytes.size());
}

Bytes decode(std::string_view text)
{
    // Also keeps text[i + 1] below in range. An empty text passes and gives empty bytes.
    if (text.size() % 2 != 0)
        throw Error("Odd number of hex digits");
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digitValue(text[i]);
        const int low = digitValue(text[i + 1]);
        if (high < 0 || low < 0)
            throw Error("Not a hex digit in \"" + std::string(text.substr(i, 2)) + "\"");
        // "4F" gives 4 and 15, and 4 << 4 | 15 is 0x4f.
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

} // namespace PackageSignatures::Hex
