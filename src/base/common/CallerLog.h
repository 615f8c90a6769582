#pragma once

#include "common/Log.h"
#include "common/LogRateLimit.h"

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace Common {

/// The program's own words in a line that a caller caused. Only a string literal converts to it,
/// so a text that arrived at run time (a caller's argument, a path, an error's message, a name read
/// from a file) cannot pass as the program's own: it has to go in as a caller text.
class OwnText {
public:
    template <std::size_t Size>
    consteval OwnText(const char (&text)[Size])
        : m_text(text, Size - 1)
    {
    }

    constexpr std::string_view text() const { return m_text; }

private:
    std::string_view m_text;
};

/// A text that goes into a caller line's format at its placeholder. Whatever arrived at run time is
/// shown through displayText (escaped, a backslash doubled, cut at 255 bytes). A text that the
/// program put together itself with its caller texts already shown, such as the message of one of
/// its own errors, is given as alreadyShown(): it keeps its backslashes, so that its escapes are not
/// escaped again, and only what is still raw in it is escaped before it is cut the same way. It
/// refers to the text, which must live until the line is made (the call that takes it).
class CallerText {
public:
    CallerText(std::string_view text)
        : m_text(text)
    {
    }
    CallerText(const std::string &text)
        : m_text(text)
    {
    }
    CallerText(const char *text)
        : m_text(text ? text : "")
    {
    }

    friend CallerText alreadyShown(std::string_view text);

    /// The text as the line shows it.
    std::string shown() const;

private:
    std::string_view m_text;
    bool m_alreadyShown = false;
};

CallerText alreadyShown(std::string_view text);

/// Every line that an outside caller's call makes a program write (a refusal, a failure it caused,
/// the normal course of its request), so that no caller can fill the log, forge lines in it or
/// drive the terminal that shows it.
///
/// Own text and caller text. A line is given as a format of the program's own words (OwnText) in
/// which "%1" to "%9" stand for the caller texts that follow it; each caller text is shown as
/// CallerText says, the own words as they are. Anything that is not a literal of the program goes in
/// as a caller text, numbers too (as their digits, which showing leaves as they are). The Qt
/// programs' older form hands in a line that the program put together itself, its caller texts
/// already shown through displayText (Caller::shownText); there the two cannot be told apart any
/// more, so every control character, bidirectional control and line or paragraph separator still
/// left anywhere in the line is escaped too: a text that a developer forgot to show can neither
/// start a new line nor reach a terminal raw. Either way the whole line is cut to MaxLineLength
/// bytes.
///
/// The limit. One limiter serves the whole process (ofProcess): each user gets LinesPerWindow lines
/// a Window, whatever methods, objects or connections its calls reach, so that calling many methods
/// or reconnecting buys no more lines; a caller whose user is not known shares one budget with every
/// other such caller. Root is counted like anyone. The first line a user gets after some were
/// dropped ends with how many (LogRateLimit::droppedNote). Safe to use from several threads.
class CallerLog {
public:
    using Clock = LogRateLimit::Clock;

    static constexpr std::size_t LinesPerWindow = 5;
    static constexpr Clock::duration Window = std::chrono::minutes(1);
    /// Longest line written, in bytes, the dropped-lines note and the ellipsis of a cut included.
    static constexpr std::size_t MaxLineLength = 1024;

    /// The process's one limiter of caller lines.
    static CallerLog &ofProcess();

    explicit CallerLog(std::size_t linesPerWindow = LinesPerWindow, Clock::duration window = Window);

    /// The line to write for a call of `user` (none: not known), the format's placeholders replaced
    /// by the shown caller texts; none when the user has had its share.
    std::optional<std::string> line(std::optional<uid_t> user, OwnText format,
                                    std::span<const CallerText> callerTexts, Clock::time_point now = Clock::now());
    std::optional<std::string> line(std::optional<uid_t> user, OwnText format,
                                    std::initializer_list<CallerText> callerTexts, Clock::time_point now = Clock::now())
    {
        return line(user, format, std::span(callerTexts.begin(), callerTexts.size()), now);
    }
    /// The same for a line that the program put together, its caller texts already shown.
    std::optional<std::string> composedLine(std::optional<uid_t> user, std::string_view line,
                                            Clock::time_point now = Clock::now());

private:
    static std::string admitted(std::size_t dropped, const std::string &text);

    LogRateLimit m_limit;
};

/// Writes a line that a call of `user` caused as a record of the level (Common::Log), if the
/// process's limiter lets it through; whether it did.
bool logAboutCaller(LogLevel level, std::optional<uid_t> user, OwnText format,
                    std::initializer_list<CallerText> callerTexts = {});

} // namespace Common
