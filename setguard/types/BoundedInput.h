#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Setguard::Types::BoundedInput {

// Settings files live in directories their users own, and the property-tree parsers recurse once
// per nesting level on the daemon's stack: both readers refuse input beyond these bounds before
// parsing it.
constexpr std::size_t maxFileSize = 1024 * 1024;
constexpr std::size_t maxNesting = 64;

/// The whole file, or nullopt when it cannot be opened. Throws std::length_error when the file is
/// larger than maxFileSize.
std::optional<std::string> readFile(const std::string &path);

/// Whether arrays and objects of a JSON text nest deeper than maxNesting.
bool jsonTooDeep(std::string_view text);

/// Whether elements of an XML text nest deeper than maxNesting.
bool xmlTooDeep(std::string_view text);

/// The refusal text of too deep a file.
std::string tooDeepMessage();

} // namespace Setguard::Types::BoundedInput
