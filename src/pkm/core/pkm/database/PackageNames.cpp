/*
 * Refuses package ids and versions that can't serve as one directory name, throwing an error that
 * quotes the refused text with control characters escaped. Both public checks share one helper and
 * differ only in error code and label.
 */
#include "database/PackageNames.h"

#include "foundation/Error.h"

#include <cstdio>

namespace Core::PKM {
namespace {

bool isControl(char c)
{
    // Plain char may be signed: without the conversion, a UTF-8 byte such as 0xc3 would be
    // negative and count as a control character.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

// The refused text goes into messages and logs, where a raw control character could forge lines.
std::string printable(std::string_view text)
{
    std::string shown;
    for (const char c : text) {
        if (!isControl(c)) {
            shown += c;
            continue;
        }
        // Four characters and the terminating NUL: a newline is shown as "\x0a".
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
        shown += escaped;
    }
    return shown;
}

void check(const std::string &text, Common::ErrorCode code, const char *what)
{
    if (!isSafePathElement(text))
        throw Common::Error(Common::make_error_code(code),
                            std::string("Bad package ") + what + ": '" + printable(text) + "'");
}

} // namespace

bool isSafePathElement(std::string_view text)
{
    if (text.empty() || text == "." || text == "..")
        return false;
    for (const char c : text) {
        if (c == '/' || isControl(c))
            return false;
    }
    return true;
}

void checkPackageId(const std::string &id)
{
    check(id, Common::ErrorCode::BadPackageID, "id");
}

void checkPackageVersion(const std::string &version)
{
    check(version, Common::ErrorCode::BadPackageVersion, "version");
}

} // namespace Core::PKM
