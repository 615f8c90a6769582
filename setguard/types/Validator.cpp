/*
 * Walks a tree of requested values alongside its schema and records each mismatch as an error
 * instead of stopping at it. validateConfig sets the initiator and an empty path, then walk looks
 * up each key and hands known ones to validate, whose rule table may lead through structureRule
 * back into walk for nested maps. m_path and m_initiator are shared by that recursion. Errors add
 * up over several runs until clearErrors is called, and the values are changed in place.
 */
#include "types/Validator.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

namespace Setguard::Types {
namespace {

using Core::ErrorCode;

// expected is the type a value must arrive with, which for choices differs from the schema's type.
// action does the work beyond the type check, and is null where the type alone decides.
struct Rule {
    ValueType::Type expected;
    void (Validator::*action)(const Managed::ConfigValue &, Mini::ConfigValue &);
};

// {"net", "port"} joined with "." gives "net.port"; an empty list gives an empty text.
std::string joined(const std::vector<std::string> &parts, const std::string &separator)
{
    std::string text;
    for (const auto &part : parts) {
        if (!text.empty())
            text += separator;
        text += part;
    }
    return text;
}

[[noreturn]] void unexpectedInitiator()
{
    throw std::runtime_error("Unexpected 'Initiator' value");
}

} // namespace

void Validator::validateConfig(const Managed::Config &schema, Mini::Config &values, Initiator initiator)
{
    // Set before the walk, because nested levels read the member rather than a parameter.
    m_initiator = initiator;
    // A run that an exception ended leaves its keys behind; they must not prefix this run's paths.
    m_path.clear();
    walk(schema, values);
}

void Validator::walk(const Managed::Config &schema, Mini::Config &values)
{
    // Keys to drop are collected and erased after the loop, since erasing the current element
    // would invalidate the iterator the loop stands on.
    std::vector<std::string> dropped;
    for (auto &[key, value] : values) {
        m_path.push_back(key);
        if (const auto setting = schema.find(key); setting != schema.end()) {
            // A forbidden key is still validated afterwards, so one key can yield both a Forbidden
            // and an InvalidType error.
            checkInitiator(setting->second.configurableBy());
            validate(setting->second, value);
        } else if (m_initiator == Initiator::User) {
            fail(ErrorCode::NotExistingKey, "key '" + pathText() + "' does not exist");
        } else if (m_initiator == Initiator::Admin) {
            dropped.push_back(key);
        } else {
            unexpectedInitiator();
        }
        m_path.pop_back();
    }
    for (const auto &key : dropped)
        values.erase(key);
}

// Both and NonConfigurable raise nothing here. Structures rely on this: the schema loads them as
// NonConfigurable, and their members are then judged one by one.
void Validator::checkInitiator(ConfigurationType configurableBy)
{
    if (m_initiator != Initiator::User && m_initiator != Initiator::Admin)
        unexpectedInitiator();
    // Despite its name, this holds the setting kind that refuses the current initiator: Admin for
    // a user, User for an administrator.
    const auto expected = m_initiator == Initiator::User ? ConfigurationType::Admin : ConfigurationType::User;
    if (configurableBy != expected)
        return;
    const auto expectedInitiator = m_initiator == Initiator::User ? Initiator::Admin : Initiator::User;
    fail(ErrorCode::Forbidden, pathText() + ": expected initiator '" + toString(expectedInitiator) +
                                   "' actual initiator '" + toString(m_initiator) + "'");
}

void Validator::validate(const Managed::ConfigValue &setting, Mini::ConfigValue &value)
{
    // Select arrives as String and leaves as Select, so validating the same value a second time
    // reports InvalidType.
    static const std::map<ValueType::Type, Rule> rules{
        {ValueType::Integer, {ValueType::Integer, nullptr}},
        {ValueType::String, {ValueType::String, nullptr}},
        {ValueType::Bool, {ValueType::Bool, nullptr}},
        {ValueType::IntegerArray, {ValueType::IntegerArray, nullptr}},
        {ValueType::StringArray, {ValueType::StringArray, nullptr}},
        {ValueType::BoolArray, {ValueType::BoolArray, nullptr}},
        {ValueType::Select, {ValueType::String, &Validator::selectRule}},
        {ValueType::MultiSelect, {ValueType::StringArray, &Validator::multiSelectRule}},
        {ValueType::Structure, {ValueType::Structure, &Validator::structureRule}},
    };
    const auto type = setting.type();
    const auto rule = rules.find(type);
    if (rule == rules.end())
        throw std::runtime_error("Type '" + std::to_string(type) + "' is not processed");
    if (value.type != rule->second.expected) {
        fail(ErrorCode::InvalidType, pathText() + ": expected type '" + toString(rule->second.expected) +
                                         "', actual type '" + toString(value.type) + "'");
        // The actions use std::get on the held value, which would throw on a value of another
        // type.
        return;
    }
    if (rule->second.action)
        (this->*rule->second.action)(setting, value);
}

void Validator::selectRule(const Managed::ConfigValue &setting, Mini::ConfigValue &value)
{
    const auto &options = std::get<Managed::SelectBase<std::string>>(setting.value()).options;
    checkOptions(options, {std::get<std::string>(value.value)});
    value.type = ValueType::Select;
}

// Sorts and removes duplicates: {"b", "a", "b"} becomes {"a", "b"}. The options are checked first,
// so a repeated invalid choice is listed as often as it was given. candidates refers into
// value.value, so the set must be built before that is assigned.
void Validator::multiSelectRule(const Managed::ConfigValue &setting, Mini::ConfigValue &value)
{
    const auto &options = std::get<Managed::SelectBase<std::vector<std::string>>>(setting.value()).options;
    const auto &candidates = std::get<std::vector<std::string>>(value.value);
    checkOptions(options, candidates);
    const std::set<std::string> distinct(candidates.begin(), candidates.end());
    value.type = ValueType::MultiSelect;
    value.value = std::vector<std::string>(distinct.begin(), distinct.end());
}

void Validator::structureRule(const Managed::ConfigValue &setting, Mini::ConfigValue &value)
{
    // The structure's key is still on m_path here, which is how a nested error comes to read
    // "net.port".
    walk(std::get<Managed::Config>(setting.value()), std::get<Mini::Config>(value.value));
}

// Gathers the bad candidates into a single error per setting; an empty selection passes.
void Validator::checkOptions(const std::vector<Managed::Option> &options, const std::vector<std::string> &candidates)
{
    std::vector<std::string> allowed;
    for (const auto &option : options)
        allowed.push_back(option.value);
    std::vector<std::string> invalid;
    for (const auto &candidate : candidates) {
        if (std::find(allowed.begin(), allowed.end(), candidate) == allowed.end())
            invalid.push_back(candidate);
    }
    if (invalid.empty())
        return;
    fail(ErrorCode::InvalidValue, pathText() + ": invalid values '" + joined(invalid, ", ") + "', must be one of '" +
                                      joined(allowed, ", ") + "'");
}

std::string Validator::pathText() const
{
    return joined(m_path, ".");
}

void Validator::fail(ErrorCode code, std::string message)
{
    m_errors.emplace_back(code, std::move(message));
}

} // namespace Setguard::Types
