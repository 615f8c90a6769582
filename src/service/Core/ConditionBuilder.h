#pragma once

#include "Core/ApplicationRegistry.h"
#include "Core/Error.h"

#include <QVariantMap>

namespace Core {

class ConditionWatcher;

/// Turns a task's declared conditions and its start hints into conditions inside a watcher.
class ConditionBuilder {
public:
    /// The watcher must hold the task's saved condition data already. Conditions created before an
    /// error stay in the watcher.
    static Error build(ConditionWatcher *watcher, const ApplicationRegistry::TaskInfo &task, const QVariantMap &hints);
};

} // namespace Core
