#pragma once

#include <boost/json/value.hpp>
#include <map>
#include <sdbus-c++/Types.h>
#include <string>

namespace Platform::StandIn {

/// The JSON form of a variant as a call record keeps it: strings, booleans and numbers as themselves,
/// a string array as an array, anything else as {"signature": <its type>} so that a test still sees
/// that a value of an unexpected type arrived.
boost::json::value toJson(const sdbus::Variant &value);
/// An a{sv} dictionary as a JSON object.
boost::json::value toJson(const std::map<std::string, sdbus::Variant> &dictionary);

/// The D-Bus value a scripted JSON value stands for: true/false as a boolean, a whole number as an
/// int32 (an int64 when it does not fit, a uint64 beyond that), other numbers as a double, a string as a string, a list
/// of strings as a string array and an object as an a{sv} dictionary; throws std::invalid_argument for anything else.
sdbus::Variant toVariant(const boost::json::value &value);
/// A JSON object as an a{sv} dictionary, its values as toVariant() makes them.
std::map<std::string, sdbus::Variant> toDictionary(const boost::json::object &object);

} // namespace Platform::StandIn
