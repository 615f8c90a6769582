#include "validator/QmlImportParser.h"

namespace Validator {
namespace {

constexpr std::string_view kImportKeyword = "import";

// Byte classes of the grammar; bytes of 128 and above belong to none of them, whatever the locale.
bool isSeparator(char c)
{
    return QmlImportParser::isWhiteSpace(c) || c == ';';
}

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isModuleCharacter(char c)
{
    return isLetter(c) || isDigit(c) || c == '.';
}

bool isVersionCharacter(char c)
{
    return isDigit(c) || c == '.';
}

template <typename Predicate>
std::string_view takeWhile(std::string_view &text, Predicate predicate)
{
    std::size_t length = 0;
    while (length < text.size() && predicate(text[length]))
        ++length;
    const auto taken = text.substr(0, length);
    text.remove_prefix(length);
    return taken;
}

// A quoted module runs to its closing quote, or to the end of the line when there is none; a
// quote that ends the line names nothing.
std::string_view takeQuotedModule(std::string_view &text)
{
    if (text.size() == 1) {
        text.remove_prefix(1);
        return {};
    }
    const auto close = text.find('"', 1);
    const auto length = close == std::string_view::npos ? text.size() : close + 1;
    const auto module = text.substr(0, length);
    text.remove_prefix(length);
    return module;
}

bool startsStatement(std::string_view text)
{
    return text.size() > kImportKeyword.size() && text.starts_with(kImportKeyword) && !isLetter(text[kImportKeyword.size()]);
}

} // namespace

std::vector<std::string> QmlImportParser::parse(std::istream &document)
{
    std::vector<std::string> keys;
    std::string line;
    while (std::getline(document, line)) {
        if (line.empty())
            continue;
        parseLine(line, keys);
        // Imports stand before the root object; its opening brace ends the head of the document.
        if (line.find('{') != std::string::npos)
            break;
    }
    return keys;
}

void QmlImportParser::parseLine(std::string_view line, std::vector<std::string> &keys)
{
    while (!line.empty()) {
        takeWhile(line, isSeparator);
        if (!startsStatement(line))
            return;
        line.remove_prefix(kImportKeyword.size());
        takeWhile(line, QmlImportParser::isWhiteSpace);
        const auto module =
            !line.empty() && line.front() == '"' ? takeQuotedModule(line) : takeWhile(line, isModuleCharacter);
        takeWhile(line, QmlImportParser::isWhiteSpace);
        const auto version = takeWhile(line, isVersionCharacter);
        if (module.empty())
            return;
        std::string key(module);
        if (!version.empty())
            key.append(" ").append(version);
        keys.push_back(std::move(key));
    }
}

bool QmlImportParser::isWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace Validator
