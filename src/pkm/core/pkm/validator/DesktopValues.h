#pragma once

#include <string>

namespace Validator {

/// Whether a desktop file's Name is fit to show: well-formed UTF-8 with at least one visible
/// character and no control, format, separator (other than U+0020 and U+00A0), private-use or
/// unassigned code point.
bool isValidName(const std::string &text);

/// Whether a text is a colour "#" + 3 or 6 hexadecimal digits, as read by a hexadecimal int
/// extraction from a stream (which also takes leading blanks, a sign and a "0x" prefix).
bool isHexColor(const std::string &text);

} // namespace Validator
