#include "common/CallerLog.h"

#include "common/DisplayText.h"

namespace Common {
namespace {

// The format with "%1" to "%9" replaced by the shown caller texts, in one pass, so that a caller
// text that holds "%2" stays what it is. A placeholder without its text stays as it is.
std::string filledIn(std::string_view format, std::span<const CallerText> texts)
{
    std::string line;
    for (std::size_t at = 0; at < format.size(); ++at) {
        const char character = format[at];
        if (character == '%' && at + 1 < format.size() && format[at + 1] >= '1' && format[at + 1] <= '9') {
            const auto index = static_cast<std::size_t>(format[at + 1] - '1');
            if (index < texts.size()) {
                line += texts[index].shown();
                ++at;
                continue;
            }
        }
        line += character;
    }
    return line;
}

} // namespace

std::string CallerText::shown() const
{
    return m_alreadyShown ? displayLine(m_text, maxDisplayTextLength) : displayText(m_text);
}

CallerText alreadyShown(std::string_view text)
{
    CallerText shown(text);
    shown.m_alreadyShown = true;
    return shown;
}

CallerLog &CallerLog::ofProcess()
{
    static CallerLog log;
    return log;
}

CallerLog::CallerLog(std::size_t linesPerWindow, Clock::duration window)
    : m_limit(linesPerWindow, window)
{
}

std::optional<std::string> CallerLog::line(std::optional<uid_t> user, OwnText format,
                                           std::span<const CallerText> callerTexts, Clock::time_point now)
{
    // Nothing is shown for a line that is dropped: a flood costs its callers' time, not the daemon's.
    if (const auto dropped = m_limit.admitUser(user, now))
        return admitted(*dropped, filledIn(format.text(), callerTexts));
    return std::nullopt;
}

std::optional<std::string> CallerLog::composedLine(std::optional<uid_t> user, std::string_view line,
                                                   Clock::time_point now)
{
    if (const auto dropped = m_limit.admitUser(user, now))
        return admitted(*dropped, std::string(line));
    return std::nullopt;
}

std::string CallerLog::admitted(std::size_t dropped, const std::string &text)
{
    const std::string note = LogRateLimit::droppedNote(dropped);
    return displayLine(text, MaxLineLength - note.size()) + note;
}

bool logAboutCaller(LogLevel level, std::optional<uid_t> user, OwnText format,
                    std::initializer_list<CallerText> callerTexts)
{
    const auto line = CallerLog::ofProcess().line(user, format, callerTexts);
    if (line)
        Log(level) << *line;
    return line.has_value();
}

} // namespace Common
