/*
 * Stores settings under their keys and works out a setting's kind from the variant alternative it
 * holds. The kind is not kept as a separate field, so it cannot drift from the value. Both
 * constructors end in the five-argument one; the shorter one starts the setting as Unset.
 */
#include "types/ManagedConfig.h"

#include <stdexcept>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace Setguard::Types::Managed {

bool Config::insert(std::string key, ConfigValue value)
{
    return m_settings.try_emplace(std::move(key), std::move(value)).second;
}

ConfigValue::ConfigValue(std::string title, std::string description, ConfigurationType configurableBy,
                         Reason::Value reason, Value value)
    : m_title(std::move(title))
    , m_description(std::move(description))
    , m_configurableBy(configurableBy)
    , m_reason(reason)
    , m_value(std::move(value))
{
}

ConfigValue::ConfigValue(std::string title, std::string description, ConfigurationType configurableBy, Value value)
    : ConfigValue(std::move(title), std::move(description), configurableBy, Reason::Unset, std::move(value))
{
}

ValueType::Type ConfigValue::type() const
{
    // Keyed by exact type: SelectBase<std::string> derives from ConfigValueBase<std::string> but
    // has its own typeid, so it yields Select and not String. An alternative added to Value needs
    // an entry here, or type() throws for it.
    static const std::unordered_map<std::type_index, ValueType::Type> types{
        {typeid(ConfigValueBase<int>), ValueType::Integer},
        {typeid(ConfigValueBase<bool>), ValueType::Bool},
        {typeid(ConfigValueBase<std::string>), ValueType::String},
        {typeid(ConfigValueBase<std::vector<int>>), ValueType::IntegerArray},
        {typeid(ConfigValueBase<std::vector<bool>>), ValueType::BoolArray},
        {typeid(ConfigValueBase<std::vector<std::string>>), ValueType::StringArray},
        {typeid(SelectBase<std::string>), ValueType::Select},
        {typeid(SelectBase<std::vector<std::string>>), ValueType::MultiSelect},
        {typeid(Config), ValueType::Structure},
    };
    const auto found = std::visit([](const auto &held) { return types.find(typeid(held)); }, m_value);
    if (found == types.end())
        throw std::runtime_error("Invalid Managed::ConfigValue type");
    return found->second;
}

} // namespace Setguard::Types::Managed
