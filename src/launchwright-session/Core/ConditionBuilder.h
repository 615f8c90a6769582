#pragma once

#include "Core/ApplicationRegistry.h"
#include "Core/Error.h"

#include <QVariantMap>
#include <optional>
#include <sys/types.h>

namespace Core {

class ConditionWatcher;

/// Turns a task's declared conditions and its start hints into conditions inside a watcher.
class ConditionBuilder {
public:
    /// The watcher must hold the task's saved condition data already. Conditions created before an
    /// error stay in the watcher. `user`: of the caller that gave the hints, for the lines about them.
    static Error build(ConditionWatcher *watcher, const ApplicationRegistry::TaskInfo &task, const QVariantMap &hints,
                       std::optional<uid_t> user = std::nullopt);
};

} // namespace Core
