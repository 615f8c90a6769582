#pragma once

#include <QSettings>
#include <memory>

namespace Core {

/// The settings of one task type ("task-types/<type>.conf" in the service's data directories, group
/// "TaskType"); a missing file or key gives the defaults.
class TaskTypeConfig {
public:
    /// `taskType` must be one file-name element; the caller checks it.
    explicit TaskTypeConfig(const QString &taskType);

    /// Whether the type's tasks run in the current user's session.
    bool worksInSession() const;

private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace Core
