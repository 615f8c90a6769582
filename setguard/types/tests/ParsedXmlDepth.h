#pragma once

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cstddef>
#include <optional>
#include <sstream>
#include <string>

namespace SetguardTest {

/// How deeply elements nest in a property tree read from XML; attributes and comments are no
/// elements.
inline std::size_t elementDepth(const boost::property_tree::ptree &tree)
{
    std::size_t deepest = 0;
    for (const auto &[name, child] : tree) {
        if (name != "<xmlattr>" && name != "<xmlcomment>")
            deepest = std::max(deepest, 1 + elementDepth(child));
    }
    return deepest;
}

/// The nesting that the schema reader's XML parser builds from a text, without any bound; nothing
/// when the parser refuses the text. Only for texts whose nesting cannot exhaust the stack.
inline std::optional<std::size_t> parsedXmlDepth(const std::string &text)
{
    std::istringstream stream(text);
    boost::property_tree::ptree document;
    try {
        boost::property_tree::read_xml(stream, document, 0);
    } catch (const boost::property_tree::xml_parser::xml_parser_error &) {
        return std::nullopt;
    }
    return elementDepth(document);
}

} // namespace SetguardTest
