#pragma once

#include "types/ManagedConfig.h"
#include "types/MiniConfig.h"

#include <functional>
#include <optional>

namespace Setguard::Core {

/// The rules that lay stored values over a schema and changes over stored values, pick the values
/// in force, and decide which of a user's values an administrator's change overrides. Failures are
/// exceptions; an in-out argument is then left partly updated.
class ConfigOperation {
public:
    enum class SubtractResult { Keep, Drop };
    /// Decides one entry that both sides have: (administrator's entry, user's entry).
    using SubtractRule =
        std::function<SubtractResult(const Types::Mini::ConfigValue &, const Types::Mini::ConfigValue &)>;

    static void merge(Types::Managed::Config &schema, const Types::Mini::Config &values);
    static void merge(Types::Mini::Config &target, const Types::Mini::Config &changes);

    static std::optional<Types::Mini::ConfigValue> reduce(const Types::Managed::ConfigValue &setting);
    static Types::Mini::Config reduce(const Types::Managed::Config &schema);

    static Types::Mini::Config adminDiff(const Types::Mini::Config &user, const Types::Mini::Config &admin);
    static Types::Mini::Config subtract(const Types::Mini::Config &user, const Types::Mini::Config &admin,
                                        const SubtractRule &rule);
};

} // namespace Setguard::Core
