/*
 * Scans a JSON text once, without building a tree, to tell whether it is a whole object or array
 * and whether an object in it repeats a member name. The scan moves one cursor through mutually
 * recursive functions; each member's name goes on a shared stack, and an object compares and
 * removes its own names when it closes. Names are compared decoded, so different spellings of one
 * name count as equal. A repeated name does not stop the scan, because broken syntax found later
 * takes precedence in the verdict. String bytes are not checked to be UTF-8, so Qt's parser may
 * still refuse a text that passes.
 */
#include "JsonCheck.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace JsonCheck {
namespace {

// Qt's parser refuses deeper documents.
constexpr int MaxDepth = 1024;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void appendCodePoint(std::u16string &out, uint codePoint)
{
    if (codePoint < 0x10000) {
        out += char16_t(codePoint);
        return;
    }
    // A surrogate pair; 0xD7C0 is 0xD800 less 0x40, which takes off the 0x10000 offset after the
    // shift. U+1F600 gives 0x7D + 0xD7C0 = 0xD83D and 0x200 + 0xDC00 = 0xDE00.
    out += char16_t((codePoint >> 10) + 0xD7C0);
    out += char16_t((codePoint & 0x3FF) + 0xDC00);
}

/// A member name as Qt's parser stores it: UTF-16 code units. `p` is just after the opening quote of
/// a string that the check has found to be closed.
void decodeName(const char *p, std::u16string &out)
{
    out.clear();
    for (;;) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"')
            return;
        if (c == '\\') {
            const auto escaped = static_cast<unsigned char>(p[1]);
            p += 2;
            switch (escaped) {
            case 'b':
                out += u'\b';
                break;
            case 'f':
                out += u'\f';
                break;
            case 'n':
                out += u'\n';
                break;
            case 'r':
                out += u'\r';
                break;
            case 't':
                out += u'\t';
                break;
            case 'u':
                out += char16_t(hexValue(p[0]) << 12 | hexValue(p[1]) << 8 | hexValue(p[2]) << 4 | hexValue(p[3]));
                p += 4;
                break;
            default:
                // Qt keeps any other escaped character as it is; a byte above 0x7F it widens as a
                // signed char, which leaves this pair of code units.
                if (escaped < 0x80) {
                    out += char16_t(escaped);
                } else {
                    // This is the arithmetic of appendCodePoint on a sign-extended byte: 0xC3
                    // becomes 0xFFFFFFC3, whose upper part plus 0xD7C0 is cut to 0xD7BF, and whose
                    // low ten bits, 0x3C3, give 0xDFC3.
                    out += char16_t(0xD7BF);
                    out += char16_t(0xDC00 + (0x300 | escaped));
                }
            }
            continue;
        }
        // Stays -1 for a byte that cannot start a UTF-8 sequence; otherwise it is the number of
        // continuation bytes to come.
        int following = -1;
        uint codePoint = 0;
        if (c < 0x80) {
            following = 0;
            codePoint = c;
        } else if (c >= 0xC2 && c <= 0xDF) {
            following = 1;
            codePoint = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            following = 2;
            codePoint = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            following = 3;
            codePoint = c & 0x07;
        }
        // The closing quote is no continuation byte, so this never reads past the name.
        for (int i = 1; i <= following; ++i) {
            const auto next = static_cast<unsigned char>(p[i]);
            if ((next & 0xC0) != 0x80) {
                following = -1;
                break;
            }
            codePoint = codePoint << 6 | (next & 0x3F);
        }
        if (following < 0) {
            // Qt refuses a text that is no UTF-8; the byte only has to stay distinct here.
            out += char16_t(0xDC00 | c);
            // Only the one byte is consumed, so whatever broke the sequence is looked at afresh:
            // in 0xC3 followed by the closing quote, the quote still ends the name.
            ++p;
            continue;
        }
        appendCodePoint(out, codePoint);
        p += following + 1;
    }
}

// Equal names have equal hashes, but different names may share one, so the hash only groups
// candidates and findDuplicate() compares the text. The unsigned multiplication wraps around by
// design.
std::uint64_t hashOf(const std::u16string &units)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char16_t unit : units) {
        hash ^= unit;
        hash *= 1099511628211ULL;
    }
    return hash;
}

// Good for one run: the cursor and the counters are never reset. The text is borrowed and must
// outlive the object.
class Checker {
public:
    Checker(const char *begin, const char *end)
        : m_p(begin)
        , m_end(end)
    {
    }

    Verdict run(qsizetype *members)
    {
        // Qt skips a byte order mark before the document.
        if (m_end - m_p >= 3 && m_p[0] == '\xEF' && m_p[1] == '\xBB' && m_p[2] == '\xBF')
            m_p += 3;
        skipSpace();
        // A bare string, number or literal is refused at the top level, and so is an empty text.
        bool whole = m_p < m_end && (*m_p == '{' || *m_p == '[') && value(0);
        if (whole) {
            skipSpace();
            whole = m_p == m_end;
        }
        // Written on failure too; it then holds the members met before the scan stopped.
        if (members)
            *members = m_members;
        if (!whole)
            return Verdict::NotJson;
        return m_duplicate ? Verdict::DuplicateKey : Verdict::Document;
    }

private:
    // `text` points at the raw name inside the checked text, which is decoded again only when
    // hashes are equal.
    struct Name {
        std::uint64_t hash;
        const char *text;
    };

    void skipSpace()
    {
        while (m_p < m_end && isSpace(*m_p))
            ++m_p;
    }

    // Expects white space to be skipped already and, on success, leaves the cursor just behind the
    // value. The outermost bracket has depth 1, so 1024 nested levels pass and the next is
    // refused, which also bounds the recursion.
    bool value(int depth)
    {
        if (m_p == m_end)
            return false;
        switch (*m_p) {
        case '{':
            return object(depth + 1);
        case '[':
            return array(depth + 1);
        case '"':
            return string();
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }

    bool object(int depth)
    {
        if (depth > MaxDepth)
            return false;
        // Names from this index on belong to this object. In {"a":{"a":1},"b":2} the inner object
        // starts at 1, compares only its own "a" and cuts the stack back to 1, so the outer one
        // compares "a" with "b".
        const std::size_t first = m_names.size();
        if (!elements('}', [&] { return member(depth); }))
            return false;
        findDuplicate(first);
        m_names.resize(first);
        return true;
    }

    bool member(int depth)
    {
        if (m_p == m_end || *m_p != '"')
            return false;
        const char *name = m_p + 1;
        if (!string())
            return false;
        // Decoding has no bounds check of its own and relies on string() having found the closing
        // quote. The hash is taken before value() runs, since nested members overwrite the scratch
        // buffer.
        decodeName(name, m_scratch);
        m_names.push_back({hashOf(m_scratch), name});
        ++m_members;
        skipSpace();
        if (m_p == m_end || *m_p != ':')
            return false;
        ++m_p;
        skipSpace();
        return value(depth);
    }

    bool array(int depth)
    {
        return depth <= MaxDepth && elements(']', [&] { return value(depth); });
    }

    /// The elements of an object or an array, from its opening bracket to `closing`.
    template <typename Element>
    bool elements(char closing, Element element)
    {
        ++m_p;
        skipSpace();
        // Only an empty pair of brackets may close here. After a comma an element is required, so
        // "[1,]" fails when value() meets the bracket.
        if (m_p < m_end && *m_p == closing) {
            ++m_p;
            return true;
        }
        for (;;) {
            skipSpace();
            if (!element())
                return false;
            skipSpace();
            if (m_p == m_end)
                return false;
            if (*m_p == closing) {
                ++m_p;
                return true;
            }
            if (*m_p != ',')
                return false;
            ++m_p;
        }
    }

    bool string()
    {
        ++m_p;
        while (m_p < m_end) {
            const char c = *m_p++;
            if (c == '"')
                return true;
            if (c != '\\')
                continue;
            if (m_p == m_end)
                return false;
            if (*m_p != 'u') {
                ++m_p;
                continue;
            }
            // The cursor is on the 'u', so the escape needs five more bytes: the letter and four
            // hex digits.
            if (m_end - m_p < 5)
                return false;
            for (int i = 1; i <= 4; ++i) {
                if (hexValue(m_p[i]) < 0)
                    return false;
            }
            m_p += 5;
        }
        return false;
    }

    // Does not look at what follows the word: "[truex]" passes here and fails in elements(), which
    // finds neither a comma nor a bracket.
    bool literal(const char *word)
    {
        for (; *word; ++word, ++m_p) {
            if (m_p == m_end || *m_p != *word)
                return false;
        }
        return true;
    }

    // As lenient as Qt: "1." and ".5" are numbers to it.
    bool number()
    {
        if (m_p < m_end && *m_p == '-')
            ++m_p;
        bool digits = false;
        // A leading zero stands alone: of "01" only the 0 is taken, and the caller then fails on
        // the 1.
        if (m_p < m_end && *m_p == '0') {
            ++m_p;
            digits = true;
        } else {
            for (; m_p < m_end && isDigit(*m_p); ++m_p)
                digits = true;
        }
        if (m_p < m_end && *m_p == '.') {
            for (++m_p; m_p < m_end && isDigit(*m_p); ++m_p)
                digits = true;
        }
        // Also the way out for any character that starts no value, and for a lone "-" or ".".
        if (!digits)
            return false;
        if (m_p == m_end || (*m_p != 'e' && *m_p != 'E'))
            return true;
        ++m_p;
        if (m_p < m_end && (*m_p == '-' || *m_p == '+'))
            ++m_p;
        bool exponent = false;
        for (; m_p < m_end && isDigit(*m_p); ++m_p)
            exponent = true;
        return exponent;
    }

    /// Compares the names of the object whose first name is at `first`, grouped by their hashes.
    void findDuplicate(std::size_t first)
    {
        if (m_duplicate || m_names.size() - first < 2)
            return;
        const auto begin = m_names.begin() + std::ptrdiff_t(first);
        // Sorting brings equal hashes together, so not every pair of names has to be compared.
        // Losing the original order does no harm, as object() removes these entries next.
        std::sort(begin, m_names.end(), [](const Name &a, const Name &b) { return a.hash < b.hash; });
        std::u16string other;
        for (auto group = begin; group != m_names.end();) {
            const auto end = std::find_if(group, m_names.end(), [&](const Name &n) { return n.hash != group->hash; });
            for (auto a = group; a != end && !m_duplicate; ++a) {
                decodeName(a->text, m_scratch);
                for (auto b = a + 1; b != end && !m_duplicate; ++b) {
                    decodeName(b->text, other);
                    m_duplicate = other == m_scratch;
                }
            }
            if (m_duplicate)
                return;
            group = end;
        }
    }

    // Never passes m_end; each read through it comes after a check that a byte is left.
    const char *m_p;
    const char *const m_end;
    std::vector<Name> m_names;
    std::u16string m_scratch;
    // Counts the members of all objects, nested and repeated ones included.
    qsizetype m_members = 0;
    // Once set it stays set, and later objects skip the comparison.
    bool m_duplicate = false;
};

} // namespace

Verdict check(const QByteArray &text, qsizetype *members)
{
    return Checker(text.constData(), text.constData() + text.size()).run(members);
}

} // namespace JsonCheck
