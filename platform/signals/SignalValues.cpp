/*
 * Converts between JSON values and D-Bus arguments. For sending, append() writes a JSON value as
 * the type a signature asks for; where that is a variant, signatureOf() picks the type from the
 * value and toVariant() builds it. appendContent() writes what a variant holds, without the
 * variant around it. For reading, readArguments() splits a signature into complete types and takes
 * the arguments off the message in that order. What cannot be sent is refused with a D-Bus error,
 * while reading stops at a type it does not handle.
 */
#include "signals/SignalValues.h"

#include "standin/DBusJson.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value_to.hpp>
#include <map>
#include <sdbus-c++/Error.h>
#include <vector>

namespace json = boost::json;

namespace Platform::SignalValues {
namespace {

using Dictionary = std::map<std::string, sdbus::Variant>;
using InterfaceMap = std::map<std::string, Dictionary>;

// Marked as never returning, so functions with a result may end in a call of it without a return
// statement.
[[noreturn]] void refuse(const std::string &what)
{
    throw sdbus::Error("org.freedesktop.DBus.Error.InvalidArgs", what);
}

// Depends on signatureOf() for the choice of type, so the two must be changed together: a
// signature added there without a branch here would be treated as an object.
sdbus::Variant toVariant(const json::value &value)
{
    const std::string signature = signatureOf(value);
    if (signature == "b")
        return sdbus::Variant(value.get_bool());
    if (signature == "s")
        return sdbus::Variant(std::string(value.get_string()));
    if (signature == "i")
        return sdbus::Variant(static_cast<std::int32_t>(value.get_int64()));
    if (signature == "u")
        return sdbus::Variant(value.to_number<std::uint32_t>());
    if (signature == "d")
        return sdbus::Variant(value.get_double());
    if (signature == "as")
        return sdbus::Variant(json::value_to<std::vector<std::string>>(value));
    // Only an object is left at this point. Each item chooses its own type, so {"x": 3, "y": -1}
    // becomes a dictionary with a "u" and an "i", and a null at any depth refuses the whole value.
    Dictionary dictionary;
    for (const auto &[key, item] : value.get_object())
        dictionary.emplace(std::string(key), toVariant(item));
    return sdbus::Variant(dictionary);
}

template <typename T>
T number(const json::value &value, const std::string &signature)
{
    try {
        // Converts only what the type can hold exactly: for "u", 7 and 7.0 pass, while -1, 1.5 and
        // a string throw and are turned into the D-Bus error below.
        return value.to_number<T>();
    } catch (const std::exception &) {
        refuse("the value does not fit the type '" + signature + "'");
    }
}

// Where the complete type that starts at `start` ends.
std::size_t typeEnd(const std::string &signature, std::size_t start)
{
    // An "a" is only the prefix of an array, so the type goes on through its element type. A
    // signature that ends after the prefix, such as "a" alone, is refused.
    while (start < signature.size() && signature[start] == 'a')
        ++start;
    if (start >= signature.size())
        refuse("'" + signature + "' is no D-Bus signature");
    if (signature[start] != '(' && signature[start] != '{')
        return start + 1;
    // Runs to the bracket that closes the first one. For "a{sv}u" from 0 the prefix moves the
    // start to 1, the depth is 1 from the opening brace and back to 0 at index 4, and the result
    // is 5, where "u" begins.
    int depth = 0;
    do {
        const char c = signature[start++];
        depth += (c == '(' || c == '{') ? 1 : (c == ')' || c == '}') ? -1 : 0;
    } while (depth > 0 && start < signature.size());
    return start;
}

// The complete types of a signature, one by one ("sa{sv}u" gives "s", "a{sv}", "u").
std::vector<std::string> completeTypes(const std::string &signature)
{
    std::vector<std::string> types;
    // typeEnd() returns a position beyond its start or throws, so the loop ends; an empty
    // signature gives an empty list.
    for (std::size_t start = 0; start < signature.size();) {
        const std::size_t end = typeEnd(signature, start);
        types.push_back(signature.substr(start, end - start));
        start = end;
    }
    return types;
}

} // namespace

std::string signatureOf(const json::value &value)
{
    switch (value.kind()) {
    case json::kind::bool_:
        return "b";
    case json::kind::string:
        return "s";
    case json::kind::int64:
        // The sign decides, not the way the number is stored: 5 and 0 are "u", -5 is "i". A number
        // held as a double, such as 5.0, is "d".
        return value.get_int64() < 0 ? "i" : "u";
    case json::kind::uint64:
        return "u";
    case json::kind::double_:
        return "d";
    case json::kind::array:
        // A list passes when each item is a string; an empty one therefore counts as "as" too.
        for (const auto &item : value.get_array()) {
            if (!item.is_string())
                refuse("only lists of strings have a D-Bus type here");
        }
        return "as";
    case json::kind::object:
        return "a{sv}";
    case json::kind::null:
        break;
    }
    refuse("null has no D-Bus type");
}

void append(sdbus::Message &message, const std::string &signature, const json::value &value)
{
    if (signature == "v") {
        message << toVariant(value);
    } else if (signature == "s" || signature == "o") {
        if (!value.is_string())
            refuse("the value does not fit the type '" + signature + "'");
        if (signature == "o")
            message << sdbus::ObjectPath(std::string(value.get_string()));
        else
            message << std::string(value.get_string());
    } else if (signature == "b") {
        if (!value.is_bool())
            refuse("the value does not fit the type 'b'");
        message << value.get_bool();
    } else if (signature == "u") {
        message << number<std::uint32_t>(value, signature);
    } else if (signature == "i") {
        message << number<std::int32_t>(value, signature);
    } else if (signature == "t") {
        message << number<std::uint64_t>(value, signature);
    } else if (signature == "x") {
        message << number<std::int64_t>(value, signature);
    } else if (signature == "d") {
        // Whole numbers are welcome here as well: 3 is sent as 3.0.
        message << number<double>(value, signature);
    } else if (signature == "as" && signatureOf(value) == "as") {
        message << json::value_to<std::vector<std::string>>(value);
    } else if (signature == "a{sv}" && value.is_object()) {
        // Goes through a variant to reuse the conversion of the items, then takes the dictionary
        // out again, since the signature asks for the bare "a{sv}".
        message << toVariant(value).get<Dictionary>();
    } else {
        refuse("the value does not fit the type '" + signature + "'");
    }
}

void appendContent(sdbus::Message &message, const sdbus::Variant &value)
{
    // The type is known only at run time, while get() needs it at compile time, hence one branch
    // per signature; a type without a branch, such as "ai", is refused. For a variant inside a
    // variant only the outer layer is removed.
    const std::string type = value.peekValueType();
    if (type == "s")
        message << value.get<std::string>();
    else if (type == "o")
        message << value.get<sdbus::ObjectPath>();
    else if (type == "b")
        message << value.get<bool>();
    else if (type == "y")
        message << value.get<std::uint8_t>();
    else if (type == "n")
        message << value.get<std::int16_t>();
    else if (type == "q")
        message << value.get<std::uint16_t>();
    else if (type == "i")
        message << value.get<std::int32_t>();
    else if (type == "u")
        message << value.get<std::uint32_t>();
    else if (type == "x")
        message << value.get<std::int64_t>();
    else if (type == "t")
        message << value.get<std::uint64_t>();
    else if (type == "d")
        message << value.get<double>();
    else if (type == "v")
        message << value.get<sdbus::Variant>();
    else if (type == "as")
        message << value.get<std::vector<std::string>>();
    else if (type == "ao")
        message << value.get<std::vector<sdbus::ObjectPath>>();
    else if (type == "a{sv}")
        message << value.get<Dictionary>();
    else if (type == "a{sa{sv}}")
        message << value.get<InterfaceMap>();
    else
        refuse("arguments of type '" + type + "' cannot be emitted");
}

json::array readArguments(sdbus::Message &message, const std::string &signature)
{
    json::array arguments;
    for (const std::string &type : completeTypes(signature)) {
        if (type == "s" || type == "o") {
            std::string text;
            message >> text;
            arguments.emplace_back(text);
        } else if (type == "b") {
            bool flag = false;
            message >> flag;
            arguments.emplace_back(flag);
        } else if (type == "u") {
            std::uint32_t value = 0;
            message >> value;
            arguments.emplace_back(value);
        } else if (type == "i") {
            std::int32_t value = 0;
            message >> value;
            arguments.emplace_back(value);
        } else if (type == "v") {
            sdbus::Variant value;
            message >> value;
            arguments.push_back(StandIn::toJson(value));
        } else {
            // A value the record cannot show as itself ends what is read of the call.
            arguments.emplace_back(json::object{{"signature", type}});
            // The argument has not been taken off the message, so the next read would meet the
            // wrong type. For "sa{sv}u" the result is the string and {"signature": "a{sv}"}; the
            // number after them is left out.
            break;
        }
    }
    return arguments;
}

} // namespace Platform::SignalValues
