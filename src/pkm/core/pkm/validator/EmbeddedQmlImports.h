#pragma once

#include <set>
#include <string>
#include <string_view>

namespace Validator {

/// Finds QML import statements stored as text in a binary's read-only data (QML documents that a
/// program carries as resources) and gives them as import keys: "QtQuick 2.6".
class EmbeddedQmlImports {
public:
    /// Keys of every line that starts at the word "import", ends at a line feed and whose third
    /// word is a version number; a line cut off by the end of the data is not read.
    static std::set<std::string> scan(std::string_view data);

    /// Exactly one "." between two runs of decimal digits: "2.0", "1.15".
    static bool isVersionNumber(std::string_view word);
};

} // namespace Validator
