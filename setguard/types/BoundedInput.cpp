#include "types/BoundedInput.h"

#include <fstream>

namespace Setguard::Types::BoundedInput {
namespace {

// The position just past terminator from from, or the end of text when it never comes; an
// unterminated construct is left for the parser to report.
std::size_t skipPast(std::string_view text, std::size_t from, std::string_view terminator)
{
    const auto found = text.find(terminator, from);
    return found == std::string_view::npos ? text.size() : found + terminator.size();
}

// The position of the '>' closing a tag or declaration that starts at from, quoted text and
// bracketed declaration subsets skipped.
std::size_t tagEnd(std::string_view text, std::size_t from)
{
    int brackets = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            const auto close = text.find(c, i + 1);
            if (close == std::string_view::npos)
                return text.size();
            i = close;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            --brackets;
        } else if (c == '>' && brackets <= 0) {
            return i;
        }
    }
    return text.size();
}

} // namespace

std::string readText(const std::string &path, Syntax syntax)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        throw Refused("cannot open file");
    std::string text(maxFileSize + 1, '\0');
    stream.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (stream.bad())
        throw Refused("cannot read file");
    text.resize(static_cast<std::size_t>(stream.gcount()));
    if (text.size() > maxFileSize)
        throw Refused("file is larger than " + std::to_string(maxFileSize) + " bytes");
    if (syntax == Syntax::Json ? jsonTooDeep(text) : xmlTooDeep(text))
        throw Refused("nesting deeper than " + std::to_string(maxNesting) + " levels");
    return text;
}

bool jsonTooDeep(std::string_view text)
{
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxNesting)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

bool xmlTooDeep(std::string_view text)
{
    std::size_t depth = 0;
    std::size_t i = 0;
    while ((i = text.find('<', i)) != std::string_view::npos) {
        const auto rest = text.substr(i);
        if (rest.starts_with("<!--")) {
            i = skipPast(text, i + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            i = skipPast(text, i + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            i = skipPast(text, i + 2, "?>");
        } else if (rest.starts_with("<!")) {
            i = tagEnd(text, i + 2) + 1;
        } else if (rest.starts_with("</")) {
            if (depth > 0)
                --depth;
            i = tagEnd(text, i + 2) + 1;
        } else {
            const auto end = tagEnd(text, i + 1);
            const bool selfClosing = end < text.size() && text[end - 1] == '/';
            if (!selfClosing && ++depth > maxNesting)
                return true;
            i = end + 1;
        }
    }
    return false;
}

} // namespace Setguard::Types::BoundedInput
