#include "types/BoundedInput.h"

#include <algorithm>
#include <fstream>

namespace Setguard::Types::BoundedInput {
namespace {

// The character classes of the property tree's XML parser (rapidxml), which ends the text at the
// first NUL as it does.
bool isWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isNameChar(char c)
{
    return c != '\0' && !isWhitespace(c) && c != '/' && c != '>' && c != '?';
}

bool isAttributeNameChar(char c)
{
    return isNameChar(c) && c != '!' && c != '<' && c != '=';
}

/// Walks a text the way the XML parser does, one construct at a time and without recursion, and
/// measures how deeply its elements nest up to where the parser would stop. Every construct ends
/// where the parser ends it: a quote means nothing inside a declaration, comment or instruction,
/// and a document type ends at the first '>' after its bracketed part.
class XmlWalk {
public:
    // The parser never reads past a NUL.
    explicit XmlWalk(std::string_view text)
        : m_text(text.substr(0, text.find('\0')))
    {
    }

    std::size_t deepest()
    {
        if (m_text.starts_with("\xEF\xBB\xBF"))
            m_at = 3;
        while (step()) {
        }
        return m_deepest;
    }

private:
    char at(std::size_t offset = 0) const { return m_at + offset < m_text.size() ? m_text[m_at + offset] : '\0'; }

    bool follows(std::string_view word) const { return m_text.substr(std::min(m_at, m_text.size())).starts_with(word); }

    void skipWhile(bool (*predicate)(char))
    {
        while (predicate(at()))
            ++m_at;
    }

    // Past the next terminator; false, like the parser's end-of-data error, when there is none.
    bool skipPast(std::string_view terminator)
    {
        const auto found = m_text.find(terminator, m_at);
        if (found == std::string_view::npos)
            return false;
        m_at = found + terminator.size();
        return true;
    }

    // One construct; false where the parser ends, with the whole text or an error.
    bool step()
    {
        if (m_depth == 0) {
            skipWhile(isWhitespace);
            if (at() != '<')
                return false;
            ++m_at;
            return node();
        }
        if (at() == '\0')
            return false;
        if (at() != '<') {
            while (at() != '<' && at() != '\0')
                ++m_at;
            return true;
        }
        if (at(1) != '/') {
            ++m_at;
            return node();
        }
        m_at += 2;
        skipWhile(isNameChar);
        skipWhile(isWhitespace);
        if (at() != '>')
            return false;
        ++m_at;
        --m_depth;
        return true;
    }

    // What follows a '<' that opens no closing tag.
    bool node()
    {
        if (at() == '?') {
            ++m_at;
            return skipPast("?>");
        }
        if (at() != '!')
            return element();
        if (follows("!--")) {
            m_at += 3;
            return skipPast("-->");
        }
        if (follows("![CDATA[")) {
            m_at += 8;
            return skipPast("]]>");
        }
        if (follows("!DOCTYPE") && isWhitespace(at(8))) {
            m_at += 9;
            return doctype();
        }
        ++m_at;
        return skipPast(">");
    }

    bool doctype()
    {
        while (at() != '>') {
            if (at() == '\0')
                return false;
            if (at() != '[') {
                ++m_at;
                continue;
            }
            ++m_at;
            for (int brackets = 1; brackets > 0; ++m_at) {
                if (at() == '[')
                    ++brackets;
                else if (at() == ']')
                    --brackets;
                else if (at() == '\0')
                    return false;
            }
        }
        ++m_at;
        return true;
    }

    bool element()
    {
        const std::size_t name = m_at;
        skipWhile(isNameChar);
        if (m_at == name)
            return false;
        m_deepest = std::max(m_deepest, m_depth + 1);
        skipWhile(isWhitespace);
        while (isAttributeNameChar(at())) {
            skipWhile(isAttributeNameChar);
            skipWhile(isWhitespace);
            if (at() != '=')
                return false;
            ++m_at;
            skipWhile(isWhitespace);
            const char quote = at();
            if (quote != '"' && quote != '\'')
                return false;
            ++m_at;
            while (at() != quote && at() != '\0')
                ++m_at;
            if (at() != quote)
                return false;
            ++m_at;
            skipWhile(isWhitespace);
        }
        if (at() == '>') {
            ++m_at;
            ++m_depth;
            return true;
        }
        if (at() != '/' || at(1) != '>')
            return false;
        m_at += 2;
        return true;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    std::size_t m_depth = 0;
    std::size_t m_deepest = 0;
};

} // namespace

std::string readText(const std::string &path, Syntax syntax)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        throw Refused("cannot open file");
    // Read in pieces, so that a small file costs no more than its size.
    std::string text;
    char buffer[65536];
    while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(stream.gcount()));
        if (text.size() > maxFileSize)
            throw Refused("file is larger than " + std::to_string(maxFileSize) + " bytes");
    }
    if (stream.bad())
        throw Refused("cannot read file");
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

std::size_t xmlDepth(std::string_view text)
{
    return XmlWalk(text).deepest();
}

bool xmlTooDeep(std::string_view text)
{
    return xmlDepth(text) > maxNesting;
}

} // namespace Setguard::Types::BoundedInput
