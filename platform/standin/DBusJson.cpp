#include "standin/DBusJson.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <vector>

namespace json = boost::json;

namespace Platform::StandIn {

json::value toJson(const sdbus::Variant &value)
{
    const std::string type = value.peekValueType();
    if (type == "s")
        return json::value(value.get<std::string>());
    if (type == "o")
        return json::value(value.get<sdbus::ObjectPath>());
    if (type == "g")
        return json::value(value.get<sdbus::Signature>());
    if (type == "b")
        return json::value(value.get<bool>());
    if (type == "y")
        return json::value(value.get<std::uint8_t>());
    if (type == "n")
        return json::value(value.get<std::int16_t>());
    if (type == "q")
        return json::value(value.get<std::uint16_t>());
    if (type == "i")
        return json::value(value.get<std::int32_t>());
    if (type == "u")
        return json::value(value.get<std::uint32_t>());
    if (type == "x")
        return json::value(value.get<std::int64_t>());
    if (type == "t")
        return json::value(value.get<std::uint64_t>());
    if (type == "d")
        return json::value(value.get<double>());
    if (type == "as") {
        json::array items;
        for (const auto &item : value.get<std::vector<std::string>>())
            items.emplace_back(item);
        return items;
    }
    return json::object{{"signature", type}};
}

json::value toJson(const std::map<std::string, sdbus::Variant> &dictionary)
{
    json::object result;
    for (const auto &[key, value] : dictionary)
        result[key] = toJson(value);
    return result;
}

} // namespace Platform::StandIn
