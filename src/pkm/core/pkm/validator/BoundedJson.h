#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Validator {

/// Limits on the JSON documents that packages ship. The parsers recurse once per nesting level, so
/// a document is measured before any parser sees it.
struct BoundedJson {
    static constexpr std::size_t maxSize = 1024 * 1024;
    static constexpr std::size_t maxDepth = 32;

    /// The text of the file when it is no larger than maxSize and nests no deeper than maxDepth;
    /// nothing when it is larger, deeper, or cannot be read.
    static std::optional<std::string> read(const std::string &path);

    /// The deepest nesting of arrays and objects in the text, counted outside strings.
    static std::size_t depth(std::string_view text);
};

} // namespace Validator
