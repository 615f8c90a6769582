/*
 * Checks filter text such as "type=1|5,7;uid=1000;" and later decides for an event dictionary
 * whether it passes. parse_filter cuts the text at ';', '=', ',' and '|' in turn, looks up the
 * rule of each part in Keys and hands the values to its validator; the first bad piece refuses the
 * whole filter. The accepted values stay text, so filter_match and keyPasses convert them again
 * for each event. Different keys must all agree, while one matching element is enough within a
 * key. A thread-local flag, restored when the parse ends, keeps a quiet parse from logging its
 * reasons.
 */
#include "EventFilter.h"

#include "EventTable.h"
#include "UserSession.h"

#include <cerrno>
#include <cinttypes>
#include <common/DisplayText.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <kestrane_access_control.h>

namespace Auditrelayd {
namespace {

// Set while a filter is parsed only to learn whether it is valid: its reasons are not logged.
thread_local bool t_quietParse = false;

// Logs why a filter is refused, unless the parse is a quiet one.
void refuse(const char *why)
{
    if (!t_quietParse)
        g_warning("%s", why);
}

// Indexed by the number of separators in the text: "2024-05" has one, so it is read with "%Y-%m".
constexpr const char *TimeFormats[] = {"%Y", "%Y-%m", "%Y-%m-%d", "%Y-%m-%dT%H", "%Y-%m-%dT%H:%M", "%Y-%m-%dT%H:%M:%S"};

// Keeps empty pieces, so n separators give n + 1 pieces: "type=1;" gives "type=1" and "", and an
// empty text gives one empty piece. parse_filter needs this to see the closing ';'.
std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return pieces;
        start = at + 1;
    }
}

// Base 0 also takes hexadecimal and octal: "0x10" is 16 and "010" is 8.
bool wholeUnsigned(const std::string &text, unsigned long long *value)
{
    // strtoull by itself skips leading blanks and takes a sign, turning "-1" into a huge number;
    // asking for a digit first refuses both.
    if (text.empty() || !g_ascii_isdigit(text[0]))
        return false;
    char *end = nullptr;
    // strtoull reports overflow through errno and does not clear it on success, so an older error
    // would otherwise refuse a good number.
    errno = 0;
    *value = std::strtoull(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0';
}

// Reads a local date-time in the format of its precision; the precision (0 to 5) is the number of
// separators, as long as the whole text matches.
bool readLocalTime(const std::string &text, std::tm *out, int *precision)
{
    int separators = 0;
    for (const char c : text)
        separators += c == '-' || c == 'T' || c == ':';
    // Must come before the lookup below, as TimeFormats ends at index 5.
    if (separators > 5)
        return false;
    // Fields that the text leaves out stay at zero, which is right for month and time of day. A
    // day of zero would mean the last day of the month before, so the day starts at 1: "2024-05"
    // is May 1st, 00:00:00.
    std::tm tm{};
    tm.tm_mday = 1;
    const char *end = strptime(text.c_str(), TimeFormats[separators], &tm);
    if (!end || *end != '\0')
        return false;
    // Lets mktime find out whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    *out = tm;
    *precision = separators;
    return true;
}

// The second parameter goes unused here; it is there because the validators share one signature in
// the Keys table.
bool validType(const std::string &value, bool)
{
    g_debug("type validation: \"%s\"", Common::displayText(value).c_str());
    unsigned long long number = 0;
    if (!wholeUnsigned(value, &number)) {
        refuse("type validation: conversion error");
        return false;
    }
    // The number is an index into the event table, so EventTypeCount itself is already out of
    // range.
    if (number >= EventTypeCount) {
        refuse("type validation: range error");
        return false;
    }
    return true;
}

// Levels are written by name; a result of 0 from level_from_name counts as an unknown name.
bool validLevel(const std::string &value, bool)
{
    g_debug("level validation: \"%s\"", Common::displayText(value).c_str());
    return level_from_name(value.c_str()) != 0;
}

// Takes an absolute path of at least one character after the slash; whether such a file exists is
// not checked.
bool validExe(const std::string &value, bool)
{
    g_debug("exe validation: \"%s\"", Common::displayText(value).c_str());
    return value.size() > 1 && value[0] == '/';
}

// Only the format is tested and the parsed time is thrown away; keyPasses reads the text again for
// each event.
bool validTime(const std::string &value, bool)
{
    g_debug("time validation: \"%s\"", Common::displayText(value).c_str());
    std::tm tm{};
    int precision = 0;
    return readLocalTime(value, &tm, &precision);
}

bool validUid(const std::string &value, bool authorized)
{
    g_debug("uid validation: \"%s\"", Common::displayText(value).c_str());
    // Tested before the number, so an unauthorized caller is refused whatever it wrote.
    if (!authorized) {
        refuse("uid validation: not authorized");
        return false;
    }
    unsigned long long number = 0;
    if (!wholeUnsigned(value, &number)) {
        refuse("uid validation: conversion error");
        return false;
    }
    return true;
}

bool validUuid(const std::string &value, bool authorized)
{
    g_debug("user uuid validation: \"%s\"", Common::displayText(value).c_str());
    if (!authorized) {
        refuse("user uuid validation: not authorized");
        return false;
    }
    // Accepted as it stands, without the braces that other values need.
    if (value == "<UNKNOWN>")
        return true;
    // The length test comes first: front() and back() need a character, and the length minus 2
    // below must not wrap around.
    if (value.size() < 2 || value.front() != '{' || value.back() != '}') {
        refuse("user uuid validation: format error 1");
        return false;
    }
    // GLib takes the plain form without braces, so they are cut off for its check.
    const std::string inner = value.substr(1, value.size() - 2);
    if (!g_uuid_string_is_valid(inner.c_str())) {
        refuse("user uuid validation: format error 2");
        return false;
    }
    return true;
}

// How the values of one key are checked: `ranges` allows "low|high", and `valid` gets one value
// without its "!" plus whether the caller is authorized.
struct KeyRule {
    const char *key;
    bool ranges;
    bool (*valid)(const std::string &, bool);
};

// A new key needs a row here, and filter_match must find it under the same name in the event, or
// translate the event's name as it does for "ruid" and "usec".
constexpr KeyRule Keys[] = {
    {"type", true, validType}, {"level", false, validLevel}, {"exe", false, validExe},
    {"time", true, validTime}, {"uid", true, validUid},      {"cur_user_uuid", false, validUuid},
};

// Checks one element, the text between two commas. For a key with ranges "1|5" passes and "1|5|9"
// does not; a key without ranges takes a single value.
bool validElement(const KeyRule &rule, const std::string &element, bool authorized)
{
    g_debug("value: %s", Common::displayText(element).c_str());
    const std::vector<std::string> pieces = split(element, '|');
    g_debug("range_values_count: %u", static_cast<unsigned>(pieces.size()));
    // Looks for '!' anywhere in the element, so "1|!5" is refused just like "!1|5".
    const bool negated = element.find('!') != std::string::npos;
    if (!rule.ranges && pieces.size() != 1) {
        refuse("validation: not simple value");
        if (pieces.size() == 2 && negated)
            refuse("validation: negation in the range");
        return false;
    }
    if (rule.ranges && (pieces.size() > 2 || element.empty())) {
        refuse("validation: invalid range");
        return false;
    }
    if (pieces.size() == 2 && negated) {
        refuse("validation: negation in the range");
        return false;
    }
    if (!rule.ranges && element.empty()) {
        refuse("validation: not simple value");
        return false;
    }
    // One piece for a single value, two for a range; both ends of a range must be valid, so "5|"
    // fails on its empty end.
    for (const std::string &item : pieces) {
        // The "!" is removed from a copy: the element itself keeps it, and keyPasses recognizes a
        // negation by it.
        std::string value = item;
        if (!value.empty() && value[0] == '!') {
            g_debug("validation: negation");
            value.erase(0, 1);
        }
        if (!rule.valid(value, authorized)) {
            g_debug("\tvalidation");
            return false;
        }
    }
    return true;
}

// Expects a part that holds at least one '=', as findKey has made sure; that is why sides[1]
// exists once more than two sides are ruled out.
bool validPart(const KeyRule &rule, const std::string &part, bool authorized, std::vector<std::string> *elements)
{
    g_debug("validation: \"%s\"", Common::displayText(part).c_str());
    const std::vector<std::string> sides = split(part, '=');
    if (sides.size() > 2) {
        refuse("validation: can't split to the two parts by '=' symbol");
        g_debug("\tvalidation");
        return false;
    }
    *elements = split(sides[1], ',');
    g_debug("values_count: %u", static_cast<unsigned>(elements->size()));
    // "type=" leaves one empty element here, which validElement refuses, so an accepted key has at
    // least one value.
    for (const std::string &element : *elements) {
        if (!validElement(rule, element, authorized))
            return false;
    }
    return true;
}

const KeyRule *findKey(const std::string &part)
{
    for (const KeyRule &rule : Keys) {
        g_debug("%s VS %s", Common::displayText(part).c_str(), rule.key);
        const std::size_t length = std::strlen(rule.key);
        // The '=' must follow directly, so "typed=1" is not taken for "type". The size is tested
        // before the character after the name is read.
        if (part.compare(0, length, rule.key) == 0 && part.size() > length && part[length] == '=')
            return &rule;
        g_debug("\tnot equal");
    }
    return nullptr;
}

// Gives an event value the form in which filters write it, so that both can be compared as text.
// Nothing is returned for an unexpected type, and such a value then equals no element.
std::optional<std::string> eventText(const char *key, GVariant *value)
{
    // The event stores the level as a byte while filters name it.
    if (std::strcmp(key, "level") == 0) {
        if (!g_variant_is_of_type(value, G_VARIANT_TYPE_BYTE))
            return std::nullopt;
        const char *name = level_name(g_variant_get_byte(value));
        return name ? std::optional<std::string>(name) : std::nullopt;
    }
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
        return std::to_string(g_variant_get_int32(value));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
        return std::to_string(g_variant_get_uint32(value));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64))
        return std::to_string(g_variant_get_uint64(value));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
        return std::string(g_variant_get_string(value, nullptr));
    return std::nullopt;
}

// Microseconds of a local time, or nothing when mktime cannot place it.
std::optional<std::int64_t> localUsec(std::tm tm)
{
    const std::time_t seconds = std::mktime(&tm);
    if (seconds == static_cast<std::time_t>(-1) && errno == EOVERFLOW)
        return std::nullopt;
    return std::int64_t(seconds) * 1000000;
}

// A range end is the first moment of the time given: "2023|2024" reaches up to 2024-01-01 00:00:00
// and not through 2024.
std::optional<std::int64_t> boundUsec(const std::string &text)
{
    std::tm tm{};
    int precision = 0;
    if (!readLocalTime(text, &tm, &precision))
        return std::nullopt;
    return localUsec(tm);
}

// The interval [start, start + one unit of the finest field given], both ends in µs.
std::optional<std::pair<std::int64_t, std::int64_t>> timeInterval(const std::string &text)
{
    std::tm tm{};
    int precision = 0;
    if (!readLocalTime(text, &tm, &precision))
        return std::nullopt;
    const auto start = localUsec(tm);
    // Steps the calendar field instead of adding seconds, because years, months and days differ in
    // length. mktime carries the excess over: "2024-12" has month 11, stepped to 12, which becomes
    // January 2025.
    std::tm later = tm;
    switch (precision) {
    case 0:
        ++later.tm_year;
        break;
    case 1:
        ++later.tm_mon;
        break;
    case 2:
        ++later.tm_mday;
        break;
    case 3:
        ++later.tm_hour;
        break;
    case 4:
        ++later.tm_min;
        break;
    default:
        ++later.tm_sec;
        break;
    }
    // The end may lie on the other side of a clock change, so its daylight saving time is worked
    // out on its own.
    later.tm_isdst = -1;
    const auto end = localUsec(later);
    if (!start || !end)
        return std::nullopt;
    return std::pair(*start, *end);
}

// Asks only for a number at the start of the text; the bounds of a filter were checked as a whole
// when it was parsed.
bool signedNumber(const std::string &text, long long *value)
{
    char *end = nullptr;
    errno = 0;
    *value = std::strtoll(text.c_str(), &end, 0);
    return errno == 0 && end != text.c_str();
}

// Weighs all elements of one key against one event value. A matching negation refuses at once
// through `rejected`; otherwise the three flags collect what was seen and the last line decides.
bool keyPasses(const std::string &key, const std::vector<std::string> &elements, const std::optional<std::string> &text,
               GVariant *value, bool *rejected)
{
    bool satisfied = false;
    bool mismatch = false;
    bool rangeSeen = false;
    const bool isTime = key == "time";
    for (const std::string &element : elements) {
        const std::size_t bar = element.find('|');
        if (bar != std::string::npos) {
            rangeSeen = true;
            const std::string low = element.substr(0, bar);
            const std::string high = element.substr(bar + 1);
            if (isTime) {
                const auto from = boundUsec(low);
                const auto to = boundUsec(high);
                const bool timed = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64);
                if (from && to && timed) {
                    const auto usec = static_cast<std::int64_t>(g_variant_get_uint64(value));
                    // Both ends belong to the range, and a later range that misses does not undo
                    // an earlier hit.
                    satisfied = satisfied || (usec >= *from && usec <= *to);
                }
            } else {
                long long lo = 0, hi = 0, number = 0;
                // Compared as numbers, since as text "10" would sort before "9".
                if (text && signedNumber(low, &lo) && signedNumber(high, &hi) && signedNumber(*text, &number))
                    satisfied = satisfied || (lo <= number && number <= hi);
            }
            continue;
        }
        if (isTime) {
            const auto interval = timeInterval(element);
            if (!interval || !g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64))
                continue;
            const auto usec = static_cast<std::int64_t>(g_variant_get_uint64(value));
            if (usec >= interval->first && usec <= interval->second)
                satisfied = true;
            else
                mismatch = true;
            continue;
        }
        // A negation that does not match leaves the flags alone, so it neither satisfies the key
        // nor counts as a miss.
        if (!element.empty() && element[0] == '!') {
            if (text && *text == element.substr(1)) {
                *rejected = true;
                return false;
            }
            continue;
        }
        if (text && *text == element) {
            satisfied = true;
            break;
        }
        mismatch = true;
    }
    // Without a hit the key passes only if nothing positive was asked for. For the value 7, "!5"
    // passes, "3" fails through `mismatch` and "1|4" fails through `rangeSeen`.
    return satisfied || (!mismatch && !rangeSeen);
}

} // namespace

// Root passes without a group lookup. A negative uid is refused before the cast, which would turn
// -1 into a large valid-looking uid.
bool caller_authorized(std::int32_t uid)
{
    return uid == 0 || (uid >= 0 && kestrane_access_control_hasgroup(static_cast<uid_t>(uid), "kestrane-system"));
}

std::optional<ParsedFilter> parse_filter(const char *text, bool authorized, bool quiet)
{
    // Restores the former flag on each return path, so a quiet parse does not silence later ones
    // on the same thread.
    struct QuietParse {
        const bool before = t_quietParse;
        explicit QuietParse(bool quiet) { t_quietParse = quiet; }
        ~QuietParse() { t_quietParse = before; }
    } quietParse(quiet);
    const std::string filterText = text ? text : "";
    if (filterText.find(' ') != std::string::npos) {
        refuse("spaces in filter are not allowed");
        return std::nullopt;
    }
    g_debug("validators_count: %u", static_cast<unsigned>(std::size(Keys)));
    // An empty text gives no parts at all, which is valid; split would return one empty piece.
    const std::vector<std::string> parts = filterText.empty() ? std::vector<std::string>() : split(filterText, ';');
    g_debug("filter_parts_count: %u", static_cast<unsigned>(parts.size()));
    // Text that ends in ';' leaves an empty last piece, so anything in it means that the ';' is
    // absent.
    if (!parts.empty() && !parts.back().empty()) {
        refuse("no ending ';' in filter");
        return std::nullopt;
    }
    ParsedFilter filter;
    for (const std::string &part : parts) {
        if (part.empty())
            continue;
        if (part.find('=') == std::string::npos)
            return std::nullopt;
        const KeyRule *rule = findKey(part);
        if (!rule) {
            refuse("invalid filter");
            return std::nullopt;
        }
        // A second part with the same key would replace the first one's values, so it is refused
        // instead.
        if (filter.keys.count(rule->key)) {
            g_debug("\trepeated");
            refuse("invalid filter");
            return std::nullopt;
        }
        std::vector<std::string> elements;
        if (!validPart(*rule, part, authorized, &elements)) {
            refuse("invalid filter");
            return std::nullopt;
        }
        filter.keys[rule->key] = std::move(elements);
    }
    // An unauthorized caller always comes through here, because validUuid refuses the key for it.
    // An authorized caller without a current user gets no binding and sees the events of all
    // users.
    if (!filter.keys.count("cur_user_uuid")) {
        // Without a login there is no uuid to bind to; an unprivileged caller is then bound to the
        // empty one, so that it never sees every user's events.
        std::optional<std::string> uuid = current_user_uuid_from_manager();
        if (!uuid && !authorized)
            uuid = std::string();
        if (uuid)
            filter.keys["cur_user_uuid"] = {*uuid};
    }
    return filter;
}

// Goes through the entries of the event, not the keys of the filter, and stops at the first entry
// that fails.
bool filter_match(const ParsedFilter *filter, GVariant *event)
{
    if (!filter)
        return true;
    GVariantIter iter;
    g_variant_iter_init(&iter, event);
    const char *entryKey = nullptr;
    GVariant *value = nullptr;
    bool matches = true;
    // `matches` is tested first: after a failure no further value is fetched, which would then
    // never be released. The key is borrowed from the event, the value is owned and released in
    // each round.
    while (matches && g_variant_iter_next(&iter, "{&sv}", &entryKey, &value)) {
        std::string key = entryKey;
        if (key == "ruid")
            key = "uid";
        else if (key == "usec")
            key = "time";
        const auto found = filter->keys.find(key);
        if (found != filter->keys.end()) {
            bool rejected = false;
            matches = keyPasses(key, found->second, eventText(key.c_str(), value), value, &rejected) && !rejected;
        }
        g_variant_unref(value);
    }
    return matches;
}

} // namespace Auditrelayd
