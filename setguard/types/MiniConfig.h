#pragma once

#include "types/Enums.h"

#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace Setguard::Types::Mini {

struct ConfigValue;

/// The values of one application or of one structure, by option name.
using Config = std::map<std::string, ConfigValue, std::less<std::string>>;

/// One stored or requested value. The variant must hold the alternative that the type names
/// (Select a string, MultiSelect a list of strings, Structure a nested Config); reading another
/// alternative throws std::bad_variant_access.
struct ConfigValue {
    using Value =
        std::variant<int, bool, std::string, std::vector<int>, std::vector<bool>, std::vector<std::string>, Config>;

    ConfigValue(ValueType::Type type, Value value, Reason::Value reason);

    friend bool operator==(const ConfigValue &, const ConfigValue &) = default;

    ValueType::Type type;
    Value value;
    Reason::Value reason;
};

/// Calls visitor with std::type_identity of the alternative that type names; a type outside the
/// enumeration throws std::invalid_argument.
template <typename Visitor>
decltype(auto) visitKind(ValueType::Type type, Visitor &&visitor)
{
    switch (type) {
    case ValueType::Integer:
        return visitor(std::type_identity<int>{});
    case ValueType::Bool:
        return visitor(std::type_identity<bool>{});
    case ValueType::String:
    case ValueType::Select:
        return visitor(std::type_identity<std::string>{});
    case ValueType::IntegerArray:
        return visitor(std::type_identity<std::vector<int>>{});
    case ValueType::BoolArray:
        return visitor(std::type_identity<std::vector<bool>>{});
    case ValueType::StringArray:
    case ValueType::MultiSelect:
        return visitor(std::type_identity<std::vector<std::string>>{});
    case ValueType::Structure:
        return visitor(std::type_identity<Config>{});
    }
    throw std::invalid_argument("Enum 'ValueType' does not contain value: " + std::to_string(type));
}

/// Calls visitor with the alternative of value that type names; another alternative held throws
/// std::bad_variant_access.
template <typename Visitor>
decltype(auto) visitAs(ValueType::Type type, const ConfigValue::Value &value, Visitor &&visitor)
{
    return visitKind(
        type, [&](auto kind) -> decltype(auto) { return visitor(std::get<typename decltype(kind)::type>(value)); });
}

} // namespace Setguard::Types::Mini
