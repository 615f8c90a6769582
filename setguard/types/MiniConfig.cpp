/*
 * Builds a value from its parts without checking that the alternative matches the type.
 */
#include "types/MiniConfig.h"

#include <utility>

namespace Setguard::Types::Mini {

ConfigValue::ConfigValue(ValueType::Type type, Value value, Reason::Value reason)
    : type(type)
    , value(std::move(value))
    , reason(reason)
{
}

} // namespace Setguard::Types::Mini
