/*
 * Translates configuration between the daemon's own types and D-Bus dictionaries of variants.
 * describeConfig and describeValue call each other to give the administrator's full view with
 * titles, defaults and options, while encodeConfig and decodeConfig carry bare values out and in.
 * Nested structures become dictionaries inside variants, by recursion in each direction. A type
 * outside the known range or an unknown signature throws a Core::Error, which toDBusError turns
 * into the error a caller receives.
 */
#include "dbus/Encoding.h"

#include "core/SetguardErrorCodeCategory.h"

#include <sdbus-c++/Message.h>
#include <vector>

namespace Setguard::DBus {

using Types::ValueType::Type;

namespace {

using Options = std::vector<sdbus::Struct<std::string, std::string>>;

// D-Bus has no null, so an unset value is expressed by leaving its key out.
template <typename T>
void insertIfSet(Dictionary &dictionary, const char *key, const std::optional<T> &value)
{
    if (value)
        dictionary.emplace(key, sdbus::Variant(*value));
}

// The schema's order is kept. For a select with options a and b the entry is [("a", "A"), ("b",
// "B")]; a list, unlike a dictionary, preserves that order.
void insertOptions(Dictionary &dictionary, const std::vector<Types::Managed::Option> &options)
{
    Options pairs;
    pairs.reserve(options.size());
    for (const auto &option : options)
        pairs.emplace_back(option.value, option.description);
    dictionary.emplace("options", sdbus::Variant(pairs));
}

template <typename T>
T read(const sdbus::Variant &variant)
{
    return variant.get<T>();
}

} // namespace

Dictionary describeValue(const Types::Managed::ConfigValue &value)
{
    const Type type = value.type();
    // Relies on Integer being the first and Structure the last enumerator; a new type outside that
    // range would be refused here and in encodeConfig.
    if (type < Type::Integer || type > Type::Structure)
        throw Core::Error(Core::ErrorCode::Internal,
                          "Enum 'ValueType' does not contain value: " + std::to_string(static_cast<int>(type)));

    Dictionary description;
    description.emplace("title", sdbus::Variant(value.title()));
    description.emplace("description", sdbus::Variant(value.description()));
    description.emplace("type", sdbus::Variant(static_cast<int32_t>(type)));

    // A structure carries only title, description, type and its described members. It returns
    // before reason and configurableBy, which each member reports for itself.
    if (const auto *nested = std::get_if<Types::Managed::Config>(&value.value())) {
        description.emplace("value", sdbus::Variant(describeConfig(*nested)));
        return description;
    }

    std::visit(
        [&](const auto &entry) {
            using Entry = std::decay_t<decltype(entry)>;
            // The visitor is compiled for every alternative, and a nested Config has no value or
            // defaultValue member; without this test the code would not compile, although such a
            // value has already returned above.
            if constexpr (!std::is_same_v<Entry, Types::Managed::Config>) {
                insertIfSet(description, "value", entry.value);
                insertIfSet(description, "defaultValue", entry.defaultValue);
                // Picks out the alternatives with an options member at compile time, so a new
                // select type needs no change here.
                if constexpr (requires { entry.options; })
                    insertOptions(description, entry.options);
            }
        },
        value.value());
    description.emplace("reason", sdbus::Variant(static_cast<int32_t>(value.reason())));
    description.emplace("configurableBy", sdbus::Variant(static_cast<int32_t>(value.configurableBy())));
    return description;
}

Dictionary describeConfig(const Types::Managed::Config &config)
{
    Dictionary described;
    for (const auto &[key, value] : config)
        described.emplace(key, sdbus::Variant(describeValue(value)));
    return described;
}

Dictionary encodeConfig(const Types::Mini::Config &config)
{
    Dictionary encoded;
    for (const auto &[key, value] : config) {
        const auto *nested = std::get_if<Types::Mini::Config>(&value.value);
        // An empty structure is left out with its key. The test looks one level down only: {"a":
        // {"b": {}}} becomes {"a": {}}, because "a" itself is not empty.
        if (nested && nested->empty())
            continue;
        if (value.type < Type::Integer || value.type > Type::Structure)
            throw Core::Error(Core::ErrorCode::Internal, "Invalid value of `ValueType::Type`");
        // Both branches return a Variant, which gives the lambda a single return type; the
        // signature inside follows from the C++ type of the plain value.
        encoded.emplace(key, Types::Mini::visitAs(value.type, value.value, [](const auto &plain) {
                            if constexpr (std::is_same_v<std::decay_t<decltype(plain)>, Types::Mini::Config>)
                                return sdbus::Variant(encodeConfig(plain));
                            else
                                return sdbus::Variant(plain);
                        }));
    }
    return encoded;
}

// Every value, at each depth, gets the same reason, since one call has one source. An empty
// dictionary gives an empty configuration.
Types::Mini::Config decodeConfig(const Dictionary &values, Types::Reason::Value reason)
{
    Types::Mini::Config decoded;
    // Named apart: a lambda may not capture a structured binding before clang 16.
    for (const auto &entry : values) {
        const auto &key = entry.first;
        const auto &variant = entry.second;
        // The type comes from the signature alone, without a look at the schema: <7> is "i" and
        // becomes Integer, and <'b'> becomes String even where the schema has a select.
        const std::string signature = variant.peekValueType();
        auto insert = [&](Type type, Types::Mini::ConfigValue::Value value) {
            decoded.emplace(key, Types::Mini::ConfigValue(type, std::move(value), reason));
        };
        // Signatures must match exactly, so an unsigned "u" or a double "d" ends in the error
        // below. One such entry fails the whole call, and no partly decoded result gets out.
        if (signature == "i")
            insert(Type::Integer, read<int32_t>(variant));
        else if (signature == "b")
            insert(Type::Bool, read<bool>(variant));
        else if (signature == "s")
            insert(Type::String, read<std::string>(variant));
        else if (signature == "ai")
            insert(Type::IntegerArray, read<std::vector<int32_t>>(variant));
        else if (signature == "ab")
            insert(Type::BoolArray, read<std::vector<bool>>(variant));
        else if (signature == "as")
            insert(Type::StringArray, read<std::vector<std::string>>(variant));
        else if (signature == "a{sv}")
            insert(Type::Structure, decodeConfig(read<Dictionary>(variant), reason));
        else
            throw Core::Error(Core::ErrorCode::UnsupportedType, "Argument type " + signature + " is not supported");
    }
    return decoded;
}

// Only the error's code reaches the caller, as the name and general message kept for it; the
// detailed text of the exception is not passed on.
sdbus::Error toDBusError(const Core::Error &error)
{
    const auto &[name, message] = Core::errorDescription(error.code().value());
    return sdbus::Error(name, message);
}

} // namespace Setguard::DBus
