/*
 * Converts between D-Bus variants and JSON. Towards JSON, a table keyed by type signature picks
 * the converter; towards D-Bus, the kind of the JSON value decides the type, and toVariant() and
 * toDictionary() call each other for nested objects. The two directions are not exact inverses: an
 * object becomes an a{sv} variant, but a variant holding a{sv} comes back only as its signature.
 */
#include "standin/DBusJson.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value_to.hpp>
#include <limits>
#include <stdexcept>
#include <vector>

namespace json = boost::json;

namespace Platform::StandIn {
namespace {

template <typename T>
json::value plain(const sdbus::Variant &value)
{
    return json::value(value.get<T>());
}

json::value stringArray(const sdbus::Variant &value)
{
    json::array items;
    for (const auto &item : value.get<std::vector<std::string>>())
        items.emplace_back(item);
    return items;
}

using Converter = json::value (*)(const sdbus::Variant &);

// The key is the complete signature, so "as" needs its own row beside "s". A further type is
// supported by adding a row.
const std::map<std::string, Converter> converters{
    {"s", &plain<std::string>},   {"o", &plain<sdbus::ObjectPath>}, {"g", &plain<sdbus::Signature>},
    {"b", &plain<bool>},          {"y", &plain<std::uint8_t>},      {"n", &plain<std::int16_t>},
    {"q", &plain<std::uint16_t>}, {"i", &plain<std::int32_t>},      {"u", &plain<std::uint32_t>},
    {"x", &plain<std::int64_t>},  {"t", &plain<std::uint64_t>},     {"d", &plain<double>},
    {"as", &stringArray},
};

} // namespace

json::value toJson(const sdbus::Variant &value)
{
    const std::string type = value.peekValueType();
    const auto converter = converters.find(type);
    // An unlisted type is not an error: a variant holding "ai" gives {"signature": "ai"}.
    if (converter == converters.end())
        return json::object{{"signature", type}};
    return converter->second(value);
}

json::value toJson(const std::map<std::string, sdbus::Variant> &dictionary)
{
    json::object result;
    for (const auto &[key, value] : dictionary)
        result[key] = toJson(value);
    return result;
}

sdbus::Variant toVariant(const json::value &value)
{
    if (value.is_bool())
        return sdbus::Variant(value.get_bool());
    // The limits are inclusive: 2147483647 goes out as an int32, 2147483648 as an int64.
    if (value.is_int64() && value.get_int64() >= std::numeric_limits<std::int32_t>::min() &&
        value.get_int64() <= std::numeric_limits<std::int32_t>::max())
        return sdbus::Variant(static_cast<std::int32_t>(value.get_int64()));
    // Sizes in bytes do not fit an int32: larger whole numbers go as int64 (uint64 beyond it).
    if (value.is_int64())
        return sdbus::Variant(value.get_int64());
    // Parsed text gives this kind only above the int64 range, but a JSON value built in code from
    // an unsigned integer has it even when small.
    if (value.is_uint64())
        return sdbus::Variant(value.get_uint64());
    if (value.is_double())
        return sdbus::Variant(value.get_double());
    if (value.is_string())
        return sdbus::Variant(std::string(value.get_string()));
    if (value.is_object())
        return sdbus::Variant(toDictionary(value.get_object()));
    // The elements must be strings, as the conversion throws on others. An empty list goes out as
    // an empty string array.
    if (value.is_array())
        return sdbus::Variant(json::value_to<std::vector<std::string>>(value));
    throw std::invalid_argument("a JSON null has no D-Bus type");
}

std::map<std::string, sdbus::Variant> toDictionary(const json::object &object)
{
    std::map<std::string, sdbus::Variant> result;
    // A null anywhere inside makes toVariant() throw, so the whole dictionary fails rather than
    // losing a key.
    for (const auto &[key, value] : object)
        result.emplace(std::string(key), toVariant(value));
    return result;
}

} // namespace Platform::StandIn
