/*
 * Reads the per-application task limit from an INI file at construction, taking 5 when the key is
 * absent.
 */
#include "TaskConfig.h"

#include "Core/RootFs.h"

#include <QSettings>

namespace Core {

TaskConfig::TaskConfig()
{
    const QSettings file(rootFsPrefix() + QStringLiteral("/etc/launchwright/tasks.cfg"), QSettings::IniFormat);
    m_maxTasksPerApp = std::make_unique<int>(file.value(QStringLiteral("MaxTasksPerApp"), 5).toInt());
}

TaskConfig::~TaskConfig() = default;

} // namespace Core
