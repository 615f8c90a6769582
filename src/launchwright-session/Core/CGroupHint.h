#pragma once

#include "CGroupController.h"

#include <QVariant>

namespace Core {

/// The cgroup settings of a task's "CGroups" hint: a hash of byte strings as given, a map or hash of
/// other values converted, anything else an empty set.
CGroupController::Settings cgroupSettingsFromHint(const QVariant &hint);

} // namespace Core
