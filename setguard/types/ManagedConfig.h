#pragma once

#include "types/Enums.h"

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

/// An application's schema of settings, as its "configuration.xml" declares them.
namespace Setguard::Types::Managed {

/// One choice of a select or multiSelect setting.
struct Option {
    std::string value;
    std::string description;
};

/// The value part of a setting of kind T: its current value and the schema's default.
template <typename T>
struct ConfigValueBase {
    using ValueKind = T;

    std::optional<T> value;
    std::optional<T> defaultValue;
};

/// The value part of a choice setting, with its choices in document order.
template <typename T>
struct SelectBase : ConfigValueBase<T> {
    std::vector<Option> options;
};

class ConfigValue;

/// The settings of one application, or the members of one structure, by key.
class Config {
public:
    using Map = std::map<std::string, ConfigValue, std::less<std::string>>;

    Config() = default;
    /// Loads a schema file; throws on any failure.
    explicit Config(const std::string &path);

    bool contains(const std::string &key) const { return m_settings.contains(key); }
    const ConfigValue &at(const std::string &key) const { return m_settings.at(key); }
    ConfigValue &at(const std::string &key) { return m_settings.at(key); }
    Map::const_iterator find(const std::string &key) const { return m_settings.find(key); }
    Map::const_iterator begin() const { return m_settings.begin(); }
    Map::const_iterator end() const { return m_settings.end(); }
    Map::iterator begin() { return m_settings.begin(); }
    Map::iterator end() { return m_settings.end(); }
    /// Adds a setting unless the key is taken; returns whether it was added.
    bool insert(std::string key, ConfigValue value);

private:
    Map m_settings;
};

/// One setting of a schema; its key is the key it is stored under.
class ConfigValue {
public:
    using Value = std::variant<ConfigValueBase<int>, ConfigValueBase<bool>, ConfigValueBase<std::string>,
                               ConfigValueBase<std::vector<int>>, ConfigValueBase<std::vector<bool>>,
                               ConfigValueBase<std::vector<std::string>>, SelectBase<std::string>,
                               SelectBase<std::vector<std::string>>, Config>;

    ConfigValue(std::string title, std::string description, ConfigurationType configurableBy, Reason::Value reason,
                Value value);
    ConfigValue(std::string title, std::string description, ConfigurationType configurableBy, Value value);

    const std::string &title() const { return m_title; }
    const std::string &description() const { return m_description; }
    ConfigurationType configurableBy() const { return m_configurableBy; }
    Reason::Value reason() const { return m_reason; }
    const Value &value() const { return m_value; }
    Value &value() { return m_value; }
    void setReason(Reason::Value reason) { m_reason = reason; }

    /// The kind of value the held alternative stands for.
    ValueType::Type type() const;

private:
    std::string m_title;
    std::string m_description;
    ConfigurationType m_configurableBy;
    Reason::Value m_reason;
    Value m_value;
};

} // namespace Setguard::Types::Managed
