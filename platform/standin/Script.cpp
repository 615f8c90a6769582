/*
 * Turns the "methods" JSON into a list of behaviours per method and hands them out call by call.
 * The constructor checks each entry down to the type of its reply, so a bad script fails with
 * SettingsError before it can be used. The parse helpers pass down a path such as "methods.Uid[1]"
 * that opens their messages. Afterwards next only looks up the list and moves that method's call
 * counter on.
 */
#include "standin/Script.h"

#include "standin/Settings.h"

#include <algorithm>
#include <boost/json/object.hpp>
#include <cctype>
#include <limits>

namespace json = boost::json;

namespace Platform::StandIn {
namespace {

// The rules of the D-Bus specification for error (and interface) names: at least two dot-separated
// elements of letters, digits and underscores, none starting with a digit. A scripted name that
// breaks them would make the reply fail to send instead of reaching the caller.
bool isValidErrorName(const std::string &name)
{
    if (name.empty() || name.size() > 255)
        return false;
    std::size_t elements = 0;
    std::size_t start = 0;
    for (;;) {
        // Without a further dot find gives npos, which min turns into the end of the name:
        // "org.example" yields the elements 0 to 3 and 4 to 11, and the second ends the loop.
        const std::size_t end = std::min(name.find('.', start), name.size());
        // An empty element means a leading, doubled or trailing dot. For "org." the second pass
        // starts at 4, the size, and is refused here; testing this first also keeps name[start] on
        // a real character.
        if (end == start || std::isdigit(static_cast<unsigned char>(name[start])))
            return false;
        for (std::size_t i = start; i < end; ++i) {
            const char c = name[i];
            // The cast matters because isalnum is undefined for negative values, which bytes above
            // 127 can be as plain char.
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
                return false;
        }
        ++elements;
        if (end == name.size())
            break;
        start = end + 1;
    }
    return elements >= 2;
}

std::chrono::milliseconds parseDelay(const json::value &value, const std::string &where)
{
    // The parser stores 1.5 as a double and "5" as a string, so both are refused instead of being
    // rounded or converted.
    if (!value.is_int64() && !value.is_uint64())
        throw SettingsError(where + ": 'delayMs' must be a whole number of milliseconds");
    const auto delay = value.to_number<std::int64_t>();
    if (delay < 0)
        throw SettingsError(where + ": 'delayMs' must not be negative");
    return std::chrono::milliseconds(delay);
}

ScriptedError parseError(const json::value &value, const std::string &where)
{
    const auto *error = value.if_object();
    const auto *name = error ? error->if_contains("name") : nullptr;
    // A value that is no object leaves `name` null as well, so this one test also covers "error":
    // "org.example.Error".
    if (!name || !name->is_string())
        throw SettingsError(where + ": 'error' must be an object with a 'name'");
    for (const auto &[key, ignored] : *error) {
        if (key != "name" && key != "message")
            throw SettingsError(where + ": unknown key '" + std::string(key) + "' in 'error'");
    }
    // The default text stands unless a "message" replaces it below.
    ScriptedError result{std::string(name->as_string()), "Scripted failure"};
    if (!isValidErrorName(result.name))
        throw SettingsError(where + ": '" + result.name + "' is not a valid D-Bus error name");
    if (const auto *message = error->if_contains("message")) {
        if (!message->is_string())
            throw SettingsError(where + ": the error 'message' must be a string");
        result.message = std::string(message->as_string());
    }
    return result;
}

void checkReply(const json::value &value, ReplyType type, const std::string &where)
{
    switch (type) {
    case ReplyType::None:
        throw SettingsError(where + ": the method has no reply value to script");
    case ReplyType::Boolean:
        if (!value.is_bool())
            throw SettingsError(where + ": 'reply' must be true or false");
        return;
    case ReplyType::UInt32: {
        // The parser stores a whole number as int64 whenever it fits, so 4294967295 passes and
        // 4294967296 fails in the first half; the uint64 half accepts values built in code.
        const bool fits = (value.is_int64() && value.get_int64() >= 0 &&
                           value.get_int64() <= std::numeric_limits<std::uint32_t>::max()) ||
                          (value.is_uint64() && value.get_uint64() <= std::numeric_limits<std::uint32_t>::max());
        if (!fits)
            throw SettingsError(where + ": 'reply' must be an unsigned 32-bit number");
        return;
    }
    case ReplyType::String:
        if (!value.is_string())
            throw SettingsError(where + ": 'reply' must be a string");
        return;
    case ReplyType::StringList: {
        const auto *list = value.if_array();
        // An empty list passes, since all_of holds for no items.
        if (!list || !std::all_of(list->begin(), list->end(), [](const json::value &item) { return item.is_string(); }))
            throw SettingsError(where + ": 'reply' must be a list of strings");
        return;
    }
    case ReplyType::Any:
        return;
    case ReplyType::Dictionary:
        if (!value.is_object())
            throw SettingsError(where + ": 'reply' must be an object");
        return;
    }
}

Behaviour parseBehaviour(const json::value &value, ReplyType type, const std::string &where)
{
    const auto *entry = value.if_object();
    if (!entry)
        throw SettingsError(where + ": a behaviour must be an object");
    Behaviour behaviour;
    // The keys may come in any order and combination. A reply beside an error is still checked
    // here, though ScriptedMethods then answers with the error alone.
    for (const auto &[key, item] : *entry) {
        if (key == "delayMs") {
            behaviour.delay = parseDelay(item, where);
        } else if (key == "error") {
            behaviour.error = parseError(item, where);
        } else if (key == "reply") {
            checkReply(item, type, where);
            behaviour.reply = item;
        } else {
            throw SettingsError(where + ": unknown key '" + std::string(key) + "'");
        }
    }
    return behaviour;
}

std::vector<Behaviour> parseBehaviours(const json::value &value, ReplyType type, const std::string &where)
{
    // A single behaviour becomes a list of one, so next treats both forms alike and repeats it for
    // ever.
    if (!value.is_array())
        return {parseBehaviour(value, type, where)};
    std::vector<Behaviour> behaviours;
    // The size before the push is the index of the entry being read: the second is parsed while
    // the size is 1 and reports as "methods.Uid[1]".
    for (const auto &item : value.as_array())
        behaviours.push_back(parseBehaviour(item, type, where + "[" + std::to_string(behaviours.size()) + "]"));
    // next relies on this: with an empty list, size() - 1 would wrap round and the index would be
    // out of range.
    if (behaviours.empty())
        throw SettingsError(where + ": the list of behaviours is empty");
    return behaviours;
}

} // namespace

Script::Script(const json::value *methods, std::map<std::string, ReplyType> members)
{
    if (!methods)
        return;
    if (!methods->is_object())
        throw SettingsError("'methods' must be an object keyed by method name");
    for (const auto &[key, value] : methods->as_object()) {
        const std::string member(key);
        const auto known = members.find(member);
        if (known == members.end())
            throw SettingsError("unknown method '" + member + "' in 'methods'");
        m_behaviours[member] = parseBehaviours(value, known->second, "methods." + member);
    }
}

Behaviour Script::next(const std::string &member)
{
    const auto found = m_behaviours.find(member);
    // An unscripted method gets a default behaviour and is not counted.
    if (found == m_behaviours.end())
        return {};
    // The counter starts at 0 on first use and the old value is the index. With three entries,
    // calls 0, 1, 2 and 3 take entries 0, 1, 2 and 2.
    const std::size_t call = m_calls[member]++;
    const auto &list = found->second;
    return list[std::min(call, list.size() - 1)];
}

} // namespace Platform::StandIn
