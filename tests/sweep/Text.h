#pragma once
// What the sweep writes of texts it did not choose (log lines, error messages, arguments): escaped
// and cut, so that its own output holds no live control character.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Sweep {

/// TEXT with control bytes as "\xNN", the bidirectional controls and line separators as
/// "\u{NNNN}", cut to about MAX bytes ("…" at the end).
std::string shown(std::string_view text, std::size_t max = 200);

/// A raw byte or character of TEXT that no log line may hold: a control byte other than tab and
/// line feed, a C1 control, a bidirectional embedding, override or isolate, or a line or paragraph
/// separator.
struct RawCharacter {
    std::size_t offset;
    std::string name; // "ESC", "U+202E"
};
std::optional<RawCharacter> findRawCharacter(std::string_view text);

/// The raw characters of TEXT: the names of every kind found, and the first few lines that hold
/// one, shown.
struct RawFindings {
    std::string names; // "ESC, BEL, U+2028"
    std::string lines;
};
std::optional<RawFindings> findRawCharacters(std::string_view text, std::size_t lines = 3);

/// The line of TEXT around OFFSET, shown.
std::string lineAround(std::string_view text, std::size_t offset);

/// The lines of TEXT that begin unlike any other (a warning among the lines of every call), shown,
/// up to LINES of them.
std::string rareLines(std::string_view text, std::size_t lines = 4);

/// The first lines of TEXT, each shown, with a count of the rest.
std::string firstLines(std::string_view text, std::size_t lines = 4);

} // namespace Sweep
