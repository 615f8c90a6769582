/*
 * Reads a JSON configuration and refuses it as a whole when a key is unknown or a common key has
 * the wrong type. A file is read into text, the text parsed and its keys checked, and only then is
 * the object handed to the private constructor. The accessors look keys up in that object, and a
 * default-made Settings behaves as an empty configuration.
 */
#include "standin/Settings.h"

#include <boost/json/parse.hpp>
#include <fstream>
#include <sstream>

namespace json = boost::json;

namespace Platform::StandIn {
namespace {

json::object parseObject(std::string_view text)
{
    json::error_code ec;
    // With an error code, parse does not throw its own exception for bad syntax, so callers see a
    // SettingsError.
    json::value root = json::parse(text, ec);
    if (ec)
        throw SettingsError("configuration is not valid JSON: " + ec.message());
    if (!root.is_object())
        throw SettingsError("configuration must be a JSON object");
    return std::move(root.as_object());
}

void checkKeys(const json::object &root, const std::set<std::string> &serviceKeys)
{
    // Keys must match exactly: "busname" is refused where the service reads "busName".
    for (const auto &[key, value] : root) {
        const bool known =
            key == Settings::RecordKey || key == Settings::MethodsKey || serviceKeys.count(std::string(key)) != 0;
        if (!known)
            throw SettingsError("unknown configuration key '" + std::string(key) + "'");
    }
    // recordFile calls as_string without a test of its own and depends on this check.
    if (const auto *record = root.if_contains(Settings::RecordKey); record && !record->is_string())
        throw SettingsError("'record' must be a file path");
    if (const auto *methods = root.if_contains(Settings::MethodsKey); methods && !methods->is_object())
        throw SettingsError("'methods' must be an object keyed by method name");
}

} // namespace

Settings::Settings(json::object root)
    : m_root(std::move(root))
{
}

Settings Settings::fromText(std::string_view text, const std::set<std::string> &serviceKeys)
{
    json::object root = parseObject(text);
    checkKeys(root, serviceKeys);
    return Settings(std::move(root));
}

Settings Settings::fromFile(const std::filesystem::path &file, const std::set<std::string> &serviceKeys)
{
    std::ifstream in(file);
    if (!in)
        throw SettingsError("couldn't read configuration file " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    return fromText(text.str(), serviceKeys);
}

std::optional<std::filesystem::path> Settings::recordFile() const
{
    const auto *record = find(RecordKey);
    if (!record)
        return std::nullopt;
    return std::filesystem::path(std::string(record->as_string()));
}

const json::value *Settings::find(std::string_view key) const
{
    // The pointer leads into m_root, so it must not outlive this Settings.
    return m_root.if_contains(key);
}

std::string Settings::stringOr(std::string_view key, const std::string &fallback) const
{
    const auto *value = find(key);
    if (!value)
        return fallback;
    // checkKeys knows only the names of service keys, so a wrong type shows up here, when the
    // service asks for the value.
    if (!value->is_string())
        throw SettingsError("'" + std::string(key) + "' must be a string");
    return std::string(value->as_string());
}

} // namespace Platform::StandIn
