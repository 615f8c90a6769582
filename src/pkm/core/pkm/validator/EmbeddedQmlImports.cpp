#include "validator/EmbeddedQmlImports.h"

#include "validator/QmlImportParser.h"

#include <algorithm>

namespace Validator {
namespace {

constexpr std::string_view kImport = "import";

bool isDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::size_t wordEnd(std::string_view data, std::size_t from, std::size_t limit)
{
    while (from < limit && !QmlImportParser::isWhiteSpace(data[from]))
        ++from;
    return from;
}

// The next word of data[from, limit) after white space; moves `from` past it.
std::string_view nextWord(std::string_view data, std::size_t &from, std::size_t limit)
{
    while (from < limit && QmlImportParser::isWhiteSpace(data[from]))
        ++from;
    const auto start = from;
    from = wordEnd(data, from, limit);
    return data.substr(start, from - start);
}

} // namespace

std::set<std::string> EmbeddedQmlImports::scan(std::string_view data)
{
    std::set<std::string> imports;
    std::size_t lineEnd = 0;
    std::size_t firstWordEnd = 0;
    for (auto at = data.find(kImport); at != std::string_view::npos; at = data.find(kImport, at + kImport.size())) {
        if (at >= lineEnd) {
            lineEnd = data.find('\n', at);
            if (lineEnd == std::string_view::npos)
                break;
        }
        // Occurrences inside one first word share the rest of the line, and so their result:
        // reading it again would make data full of "import" cost quadratic time.
        if (at < firstWordEnd)
            continue;
        firstWordEnd = wordEnd(data, at, lineEnd);
        auto cursor = firstWordEnd;
        const auto module = nextWord(data, cursor, lineEnd);
        const auto version = nextWord(data, cursor, lineEnd);
        if (isVersionNumber(version))
            imports.insert(std::string(module).append(" ").append(version));
    }
    return imports;
}

bool EmbeddedQmlImports::isVersionNumber(std::string_view word)
{
    const auto dot = word.find('.');
    return dot != std::string_view::npos && isDigits(word.substr(0, dot)) && isDigits(word.substr(dot + 1));
}

} // namespace Validator
