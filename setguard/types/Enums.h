#pragma once

#include <string>

/// The four small enumerations that describe a setting, and their text names.
namespace Setguard::Types {

/// The kind of a setting's value. The numbers are part of the stored and D-Bus forms.
namespace ValueType {
enum Type : int {
    Integer = 0,
    String = 1,
    Bool = 2,
    IntegerArray = 3,
    StringArray = 4,
    BoolArray = 5,
    Select = 6,
    MultiSelect = 7,
    Structure = 8,
};
} // namespace ValueType

/// Who may change a setting (the schema's "configurableBy").
enum class ConfigurationType : int {
    Admin = 0,
    User = 1,
    Both = 2,
    NonConfigurable = 3,
};

/// Why a setting holds its value.
namespace Reason {
enum Value : int {
    Unset = 0,
    DefaultValue = 1,
    SetByAdmin = 2,
    SetByUser = 3,
};
} // namespace Reason

/// Who asks for a change; numbers other than these two are carried but refused by the validator.
enum class Initiator : int {
    User = 0,
    Admin = 1,
};

std::string toString(ValueType::Type type);
ValueType::Type valueTypeFromString(const std::string &text);

std::string toString(ConfigurationType type);
ConfigurationType configurationTypeFromString(const std::string &text);

std::string toString(Reason::Value reason);
Reason::Value reasonFromString(const std::string &text);

std::string toString(Initiator initiator);
Reason::Value reasonFor(Initiator initiator);

} // namespace Setguard::Types
