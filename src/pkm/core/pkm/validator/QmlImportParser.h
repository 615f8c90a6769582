#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace Validator {

/// Reads the import statements at the head of a QML document as import keys: "QtQuick 2.6",
/// "QtQuick", or a quoted import with its quotes ("\"utils\""). A light reading, not a QML
/// parser: a document is read only up to the first line that holds "{", and comments are not
/// recognised.
class QmlImportParser {
public:
    /// The keys of the document in the order read, repeats included. A read error ends the
    /// reading and keeps what was read before it.
    static std::vector<std::string> parse(std::istream &document);

    /// Appends the keys of one line (without its line feed) to `keys`.
    static void parseLine(std::string_view line, std::vector<std::string> &keys);

    /// The white space of QML import text: blank, tab, line feed, vertical tab, form feed and
    /// carriage return, whatever the locale.
    static bool isWhiteSpace(char c);
};

} // namespace Validator
