/*
 * Combines configuration trees by recursion over their keys. Stored values are laid into a schema,
 * changes are laid over stored values, and a schema is reduced to the plain values in force.
 * Subtraction works the other way and takes out of a user's tree what an administrator's tree
 * overrides, leaving the decision on each shared leaf to a rule. The functions keep no state
 * between calls.
 */
#include "core/ConfigOperation.h"

#include <stdexcept>
#include <type_traits>

namespace Setguard::Core {
namespace {

using namespace Types;

// Keep leaves the user's entry in the result and Drop takes it out. Against an administrator's
// entry marked SetByAdmin, a SetByUser entry is dropped and a SetByAdmin entry stays; other pairs
// of reasons throw.
ConfigOperation::SubtractResult adminRule(const Mini::ConfigValue &admin, const Mini::ConfigValue &user)
{
    switch (admin.reason) {
    case Reason::SetByAdmin:
        if (user.reason == Reason::SetByAdmin)
            return ConfigOperation::SubtractResult::Keep;
        if (user.reason == Reason::SetByUser)
            return ConfigOperation::SubtractResult::Drop;
        break;
    case Reason::SetByUser:
        throw std::invalid_argument("Should not subtract 'Reason::SetByUser'");
    default:
        break;
    }
    throw std::runtime_error("Invalid value of enum 'Reason'");
}

// The stored content of value, as the alternative that type names.
Mini::ConfigValue::Value contentAs(ValueType::Type type, const Mini::ConfigValue::Value &value)
{
    return Mini::visitAs(type, value, [](const auto &content) { return Mini::ConfigValue::Value(content); });
}

} // namespace

void ConfigOperation::merge(Managed::Config &schema, const Mini::Config &values)
{
    // Named apart: a lambda may not capture a structured binding before clang 16.
    for (auto &entry : schema) {
        auto &setting = entry.second;
        // The loop follows the schema, so a stored key that the schema lacks is ignored.
        const auto stored = values.find(entry.first);
        if (stored == values.end())
            continue;
        const auto &value = stored->second;
        std::visit(
            [&](auto &held) {
                using Held = std::decay_t<decltype(held)>;
                if constexpr (std::is_same_v<Held, Managed::Config>) {
                    merge(held, std::get<Mini::Config>(value.value));
                } else {
                    // std::get throws std::bad_variant_access when the stored alternative is not
                    // the one this setting holds.
                    held.value = std::get<typename Held::ValueKind>(value.value);
                    setting.setReason(value.reason);
                }
            },
            setting.value());
    }
}

// With target {a: 1, b: 2} and changes {b: 3, c: 4} the target becomes {a: 1, b: 3, c: 4}. An
// existing entry keeps its own type, and nested structures are merged key by key, not replaced.
void ConfigOperation::merge(Mini::Config &target, const Mini::Config &changes)
{
    for (auto &[key, entry] : target) {
        const auto change = changes.find(key);
        if (change == changes.end())
            continue;
        entry.reason = change->second.reason;
        if (entry.type == ValueType::Structure)
            merge(std::get<Mini::Config>(entry.value), std::get<Mini::Config>(change->second.value));
        else
            entry.value = contentAs(entry.type, change->second.value);
    }
    // try_emplace leaves existing keys alone, so the entries merged above stay as they are and
    // only new keys come in, with the type the change brings.
    for (const auto &[key, change] : changes)
        target.try_emplace(key, change);
}

std::optional<Mini::ConfigValue> ConfigOperation::reduce(const Managed::ConfigValue &setting)
{
    const auto type = setting.type();
    return std::visit(
        [&](const auto &held) -> std::optional<Mini::ConfigValue> {
            using Held = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, Managed::Config>) {
                return Mini::ConfigValue(type, reduce(held), Reason::Unset);
            } else {
                // With default 5 and value 7 the result is 7 under the setting's own reason; with
                // the default alone it is 5, marked DefaultValue; with neither, the key is left
                // out of the reduced tree.
                if (held.value)
                    return Mini::ConfigValue(type, *held.value, setting.reason());
                if (held.defaultValue)
                    return Mini::ConfigValue(type, *held.defaultValue, Reason::DefaultValue);
                return std::nullopt;
            }
        },
        setting.value());
}

Mini::Config ConfigOperation::reduce(const Managed::Config &schema)
{
    Mini::Config values;
    for (const auto &[key, setting] : schema) {
        if (auto value = reduce(setting))
            values.emplace(key, std::move(*value));
    }
    return values;
}

Mini::Config ConfigOperation::adminDiff(const Mini::Config &user, const Mini::Config &admin)
{
    return subtract(user, admin, adminRule);
}

// Walks the user's keys, so an entry that only the administrator has does not enter the result.
Mini::Config ConfigOperation::subtract(const Mini::Config &user, const Mini::Config &admin, const SubtractRule &rule)
{
    Mini::Config result;
    for (const auto &[key, entry] : user) {
        const auto change = admin.find(key);
        if (change == admin.end()) {
            result.emplace(key, entry);
        } else if (change->second.type == ValueType::Structure) {
            auto nested =
                subtract(std::get<Mini::Config>(entry.value), std::get<Mini::Config>(change->second.value), rule);
            // A structure with nothing left inside is left out as well, so the result holds no
            // empty shell for it.
            if (!nested.empty())
                result.emplace(key, Mini::ConfigValue(entry.type, std::move(nested), entry.reason));
        } else if (rule(change->second, entry) == SubtractResult::Keep) {
            result.emplace(key, entry);
        }
    }
    return result;
}

} // namespace Setguard::Core
