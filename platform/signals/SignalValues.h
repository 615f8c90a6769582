#pragma once

#include <boost/json/value.hpp>
#include <sdbus-c++/Message.h>
#include <sdbus-c++/Types.h>
#include <string>

namespace Platform::SignalValues {

/// Appends the JSON value to the message as the D-Bus type `signature` (a basic type, "as", "v" or
/// "a{sv}"); throws sdbus::Error when the value does not fit the type.
void append(sdbus::Message &message, const std::string &signature, const boost::json::value &value);
/// The D-Bus type a JSON value goes out as where no type is declared: b, s, u (i when negative), d,
/// as, a{sv}.
std::string signatureOf(const boost::json::value &value);
/// Appends the value a variant holds, not the variant itself, to the message.
void appendContent(sdbus::Message &message, const sdbus::Variant &value);
/// The arguments of `signature` read from a call, in the record's JSON form.
boost::json::array readArguments(sdbus::Message &message, const std::string &signature);

} // namespace Platform::SignalValues
