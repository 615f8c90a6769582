#include "Core/TaskTypeConfig.h"

#include <QStandardPaths>

namespace Core {

TaskTypeConfig::TaskTypeConfig(const QString &taskType)
{
    const QString path = QStandardPaths::locate(QStandardPaths::AppDataLocation,
                                                QStringLiteral("task-types/") + taskType + QStringLiteral(".conf"));
    if (path.isEmpty())
        return;
    m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    m_settings->beginGroup(QStringLiteral("TaskType"));
}

bool TaskTypeConfig::worksInSession() const
{
    return m_settings && m_settings->value(QStringLiteral("WorksInSession"), false).toBool();
}

} // namespace Core
