/*
 * Converts the setting enumerations to their text names and back. Three of them use a table in
 * which a name's index is its enumerator's number, so one table serves both directions: toString
 * checks the number and indexes, the reverse scans for an exact match, and both throw on input
 * outside the table. An initiator has no table; its switches fall back to a value instead of
 * throwing.
 */
#include "types/Enums.h"

#include <array>
#include <stdexcept>
#include <string_view>

namespace Setguard::Types {
namespace {

// The order follows the numbers of ValueType::Type: Select = 6 must find "Select" at index 6.
// Swapping two entries would change what already stored text means.
constexpr std::array<std::string_view, 9> valueTypeNames{
    "Integer", "String", "Bool", "IntegerArray", "StringArray", "BoolArray", "Select", "MultiSelect", "Structure"};
constexpr std::array<std::string_view, 4> configurationTypeNames{"Admin", "User", "Both", "NonConfigurable"};
constexpr std::array<std::string_view, 4> reasonNames{"Unset", "DefaultValue", "SetByAdmin", "SetByUser"};

template <std::size_t N>
bool hasName(const std::array<std::string_view, N> &, int number)
{
    return number >= 0 && static_cast<std::size_t>(number) < N;
}

template <typename Enum, std::size_t N>
Enum fromName(const std::array<std::string_view, N> &names, const std::string &text, const char *enumName)
{
    // Case counts: "SetByUser" matches at 3, while "setbyuser" runs through the table and reaches
    // the throw.
    for (std::size_t number = 0; number < N; ++number) {
        if (names[number] == text)
            return static_cast<Enum>(number);
    }
    throw std::invalid_argument("String '" + text + "' cannot be converted to enum '" + enumName + "'");
}

} // namespace

std::string toString(ValueType::Type type)
{
    if (!hasName(valueTypeNames, type))
        throw std::invalid_argument("Enum 'ValueType' does not contain value: " + std::to_string(type));
    return std::string(valueTypeNames[type]);
}

ValueType::Type valueTypeFromString(const std::string &text)
{
    return fromName<ValueType::Type>(valueTypeNames, text, "ValueType");
}

std::string toString(ConfigurationType type)
{
    const int number = static_cast<int>(type);
    if (!hasName(configurationTypeNames, number))
        throw std::runtime_error("Invalid value of 'ConfigurationType' " + std::to_string(number));
    return std::string(configurationTypeNames[number]);
}

ConfigurationType configurationTypeFromString(const std::string &text)
{
    return fromName<ConfigurationType>(configurationTypeNames, text, "ConfigurationType");
}

std::string toString(Reason::Value reason)
{
    if (!hasName(reasonNames, reason))
        throw std::invalid_argument("Enum 'Reason' does not contain value: " + std::to_string(reason));
    return std::string(reasonNames[reason]);
}

Reason::Value reasonFromString(const std::string &text)
{
    return fromName<Reason::Value>(reasonNames, text, "Reason");
}

std::string toString(Initiator initiator)
{
    switch (initiator) {
    case Initiator::User:
        return "User";
    case Initiator::Admin:
        return "Admin";
    }
    // Reached by a number cast into the enumeration, such as 2, which its int underlying type can
    // carry.
    return "None";
}

Reason::Value reasonFor(Initiator initiator)
{
    switch (initiator) {
    case Initiator::User:
        return Reason::SetByUser;
    case Initiator::Admin:
        return Reason::SetByAdmin;
    }
    return Reason::Unset;
}

} // namespace Setguard::Types
