/*
 * Translates registry records to and from single lines of space-separated "name=value" tokens.
 * Parsing first collects the raw text of each field, then checks that the required ones are there
 * and converts the event letter and the timestamp; the first check that fails logs its reason and
 * yields no record. Formatting writes the tokens in a fixed order.
 */
#include "database/RegistryRecord.h"

#include "common/Log.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace Core::PKM {
namespace {

constexpr std::string_view kKeyIdSeparator = "->";

const std::map<std::string, RegistryEvent> &eventsByLetter()
{
    static const std::map<std::string, RegistryEvent> events = {
        {"I", RegistryEvent::Install}, {"U", RegistryEvent::Upgrade}, {"R", RegistryEvent::Remove}};
    return events;
}

// Inverted from the parsing table on first use, so the two directions can't disagree. An event
// without a letter there makes at() throw.
std::string letterOf(RegistryEvent event)
{
    static const std::map<RegistryEvent, std::string> letters = [] {
        std::map<RegistryEvent, std::string> inverse;
        for (const auto &[letter, value] : eventsByLetter())
            inverse.emplace(value, letter);
        return inverse;
    }();
    return letters.at(event);
}

std::vector<std::string> splitAtSpaces(const std::string &line)
{
    std::vector<std::string> tokens;
    size_t begin = 0;
    while (begin <= line.size()) {
        // Without a further space, find returns npos and the minimum caps it at the line's end;
        // begin then passes the size and ends the loop. For "a  b" the ends are 1, 2 and 4: the
        // second token is empty and skipped, leaving "a" and "b".
        const size_t end = std::min(line.find(' ', begin), line.size());
        if (end > begin)
            tokens.push_back(line.substr(begin, end - begin));
        begin = end + 1;
    }
    return tokens;
}

// Appends the pieces between separators in order and skips empty ones: "A->->B" adds A and B. At
// the last piece end is npos, which makes substr take the rest.
void appendKeyIds(std::string_view text, std::vector<std::string> &keyIds)
{
    while (true) {
        const size_t end = text.find(kKeyIdSeparator);
        const std::string_view piece = text.substr(0, end);
        if (!piece.empty())
            keyIds.emplace_back(piece);
        if (end == std::string_view::npos)
            return;
        text.remove_prefix(end + kKeyIdSeparator.size());
    }
}

// An optional single sign and one or more decimal digits, within the signed 64-bit range.
std::optional<std::int64_t> parseTimestamp(std::string_view text)
{
    const bool signedText = !text.empty() && (text.front() == '+' || text.front() == '-');
    const std::string_view digits = signedText ? text.substr(1) : text;
    // Checking the digits here also refuses "+-5", which would reach from_chars as "-5" once the
    // plus is cut off.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // from_chars takes a "-" but no "+".
    const std::string_view number = text.front() == '+' ? digits : text;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // A value out of range is reported as an error: 9223372036854775808, one above the maximum, is
    // refused.
    if (error != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    return value;
}

// The raw text of one line. An empty string stands both for a missing token and for one without a
// value, and parsing refuses the two alike.
struct Fields {
    std::string timestamp;
    std::string event;
    std::string packageId;
    std::string keyId;
    std::vector<std::string> prevKeyIds;
};

Fields fieldsOf(const std::string &line)
{
    Fields fields;
    // Each prefix points at the string it fills, so a repeated token overwrites the earlier value,
    // while repeated previous-key tokens add up. The prefixes include the "=", so a longer name
    // that merely starts the same doesn't match.
    const std::pair<std::string_view, std::string *> singleValued[] = {{"timestamp=", &fields.timestamp},
                                                                       {"event=", &fields.event},
                                                                       {"package=", &fields.packageId},
                                                                       {"keyid=", &fields.keyId}};
    constexpr std::string_view prevKeyIds = "prev-keyids=";
    for (const auto &token : splitAtSpaces(line)) {
        const auto single = std::find_if(std::begin(singleValued), std::end(singleValued),
                                         [&token](const auto &field) { return token.starts_with(field.first); });
        if (single != std::end(singleValued))
            *single->second = token.substr(single->first.size());
        else if (token.starts_with(prevKeyIds))
            appendKeyIds(std::string_view(token).substr(prevKeyIds.size()), fields.prevKeyIds);
        else
            Common::Log(Common::LogLevel::Warning) << "Registry record contains unknown key: " << token;
    }
    return fields;
}

// Lets each failed check log its reason and return the empty result in one statement.
std::optional<RegistryRecord> invalid(const std::string &reason)
{
    Common::Log(Common::LogLevel::Warning) << reason;
    return std::nullopt;
}

} // namespace

RegistryRecord::RegistryRecord(RegistryEvent event, std::int64_t timestamp, std::string packageId, std::string keyId,
                               std::vector<std::string> prevKeyIds)
    : m_event(event)
    , m_timestamp(timestamp)
    , m_packageId(std::move(packageId))
    , m_keyId(std::move(keyId))
    , m_prevKeyIds(std::move(prevKeyIds))
{
}

// The cast drops the fraction of a second, as the stored timestamp is a whole number.
RegistryRecord::TimePoint RegistryRecord::now()
{
    return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
}

std::int64_t RegistryRecord::secondsSinceEpoch(TimePoint time)
{
    return time.time_since_epoch().count();
}

// An upgrade with two previous keys gives "timestamp=100 event=U package=app keyid=C
// prev-keyids=B->A". Values are written without escaping, so ids must hold no spaces, and key ids
// no "->", to read back unchanged.
std::string RegistryRecord::toLine() const
{
    std::string line = "timestamp=" + std::to_string(m_timestamp) + " event=" + letterOf(m_event) +
                       " package=" + m_packageId + " keyid=" + m_keyId;
    if (m_prevKeyIds.empty())
        return line;
    line += " prev-keyids=";
    for (size_t i = 0; i < m_prevKeyIds.size(); ++i)
        line += (i == 0 ? "" : std::string(kKeyIdSeparator)) + m_prevKeyIds[i];
    return line;
}

std::optional<RegistryRecord> RegistryRecord::fromLine(const std::string &line)
{
    Fields fields = fieldsOf(line);
    if (fields.timestamp.empty())
        return invalid("Registry record doesn't contains timestamp");
    if (fields.event.empty())
        return invalid("Registry record doesn't contains event type");
    // The letter must match exactly: "U" is known, "u" or "Upgrade" is not.
    const auto event = eventsByLetter().find(fields.event);
    if (event == eventsByLetter().end())
        return invalid("Registry record contains unknown event type");
    if (fields.packageId.empty())
        return invalid("Registry record doesn't contains package id");
    if (fields.keyId.empty())
        return invalid("Registry record doesn't contains key id");
    const auto timestamp = parseTimestamp(fields.timestamp);
    if (!timestamp)
        return invalid("Couldn't parse timestamp from registry record: " + fields.timestamp);
    return RegistryRecord(event->second, *timestamp, std::move(fields.packageId), std::move(fields.keyId),
                          std::move(fields.prevKeyIds));
}

} // namespace Core::PKM
