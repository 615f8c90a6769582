#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Setguard::Types::BoundedInput {

// Settings files live in directories their users own, and the property-tree parsers recurse once
// per nesting level on the daemon's stack: both readers refuse input beyond these bounds before
// parsing it.
constexpr std::size_t maxFileSize = 1024 * 1024;
constexpr std::size_t maxNesting = 64;

enum class Syntax { Json, Xml };

/// A file that cannot be read within the bounds; the readers report it as an unreadable file.
class Refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The whole text of a file, once it is known to be no larger than maxFileSize and to nest its
/// arrays and objects (Json) or elements (Xml) no deeper than maxNesting. Throws Refused.
std::string readText(const std::string &path, Syntax syntax);

/// Whether arrays and objects of a JSON text nest deeper than maxNesting.
bool jsonTooDeep(std::string_view text);

/// How deeply elements of an XML text nest (a top-level element is one level), counted as the
/// schema reader's parser reads them, up to where that parser would stop.
std::size_t xmlDepth(std::string_view text);

/// Whether elements of an XML text nest deeper than maxNesting.
bool xmlTooDeep(std::string_view text);

} // namespace Setguard::Types::BoundedInput
