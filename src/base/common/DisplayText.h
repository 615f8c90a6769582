#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Common {

/// Longest text displayText returns, in bytes, the ellipsis included.
constexpr std::size_t maxDisplayTextLength = 255;

/// Caller-chosen text made safe to write into log lines, security events, notifications and error
/// messages: control characters (C0, DEL, C1) and bytes that are no UTF-8 become "\xNN" (C1 as
/// "\u00NN"), the bidirectional embeddings, overrides and isolates and the line and paragraph
/// separators "\u{NNNN}", a backslash "\\", and text longer than maxDisplayTextLength is cut at a
/// character boundary and ends in "…". Since a backslash of the text is doubled, no text reads like
/// an escape of another: two texts that are not cut never show the same.
std::string displayText(std::string_view text);

/// A line that a program put together from its own words and texts already shown through
/// displayText, made safe to write the same way, except that its backslashes are kept (they may
/// begin the escapes of a shown text), and cut to `maxLength` bytes, the ellipsis included.
std::string displayLine(std::string_view line, std::size_t maxLength);

} // namespace Common
