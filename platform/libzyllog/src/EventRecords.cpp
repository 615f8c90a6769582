/*
 * Reads an event file back into records, undoing the escaping of log_event. Each line is split at
 * its first two tabs into kind, event number and text, and whatever does not fit goes through
 * malformed(), which throws and so ends the whole read.
 */
#include "zyllog/EventRecords.h"

#include <charconv>
#include <fstream>
#include <stdexcept>

namespace Zyllog {
namespace {

[[noreturn]] void malformed(const std::string &line)
{
    throw std::runtime_error("malformed event record: " + line);
}

template <typename Number>
Number parseNumber(std::string_view field, const std::string &line, int base = 10)
{
    Number number{};
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), number, base);
    // The entire field must be a number in range: "12a", an empty field and an overflowing value
    // are all rejected.
    if (field.empty() || error != std::errc() || end != field.data() + field.size())
        malformed(line);
    return number;
}

std::string unescape(std::string_view text, const std::string &line)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            malformed(line);
        switch (text[i]) {
        case '\\':
            out += '\\';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'x':
            // Two hex digits must follow the x. For "\x1F" i is 1 and the size 4, so 3 is still
            // inside; "\x1" is refused.
            if (i + 2 >= text.size())
                malformed(line);
            out += static_cast<char>(parseNumber<unsigned>(text.substr(i + 1, 2), line, 16));
            i += 2;
            break;
        default:
            malformed(line);
        }
    }
    return out;
}

EventRecord parseLine(const std::string &line)
{
    const auto firstTab = line.find('\t');
    // When the first tab is missing, npos is passed on, so the one test below covers both tabs.
    const auto secondTab = firstTab == std::string::npos ? firstTab : line.find('\t', firstTab + 1);
    if (secondTab == std::string::npos)
        malformed(line);
    const std::string_view view(line);
    const int kind = parseNumber<int>(view.substr(0, firstTab), line);
    // log_event takes the kind as a uint8_t, so no other value can have been written.
    if (kind < 0 || kind > 255)
        malformed(line);
    return EventRecord{kind, parseNumber<std::int32_t>(view.substr(firstTab + 1, secondTab - firstTab - 1), line),
                       unescape(view.substr(secondTab + 1), line)};
}

} // namespace

std::ostream &operator<<(std::ostream &out, const EventRecord &record)
{
    return out << "{kind " << record.kind << ", event " << record.event << ", \"" << record.text << "\"}";
}

std::vector<EventRecord> readEventFile(const std::filesystem::path &file)
{
    std::vector<EventRecord> records;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    // Line feeds in a text are escaped, so one line is one record. A file that cannot be opened
    // fails the first getline and gives an empty result.
    while (std::getline(in, line))
        records.push_back(parseLine(line));
    return records;
}

} // namespace Zyllog
