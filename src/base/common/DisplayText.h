#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Common {

/// Longest text displayText returns, in bytes, the ellipsis included.
constexpr std::size_t maxDisplayTextLength = 255;

/// Caller-chosen text made safe to write into log lines, security events, notifications and error
/// messages: control characters (C0, DEL, C1) and bytes that are no UTF-8 become "\xNN" (C1 as
/// "\u00NN"), and text longer than maxDisplayTextLength is cut at a character boundary and ends in
/// "…". Applying it to its own result changes nothing.
std::string displayText(std::string_view text);

} // namespace Common
