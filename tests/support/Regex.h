#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Regular expressions for test assertions. std::regex compiles its whole engine into each file that
// uses it (seconds of compile time per file), so test files go through these functions, compiled
// once in test-support. Patterns follow std::regex's default ECMAScript grammar.
namespace TestSupport {

// Whether the pattern matches the whole text.
bool regexMatch(const std::string &text, const std::string &pattern);

struct RegexFound {
    std::size_t position;            // of the match in the text
    std::vector<std::string> groups; // groups[0] is the whole match, then each group in order
};

// The first match of the pattern anywhere in the text.
std::optional<RegexFound> regexSearch(const std::string &text, const std::string &pattern);

} // namespace TestSupport
