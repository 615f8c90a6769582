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

} // namespace Platform::StandIn
