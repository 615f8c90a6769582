#include "ConditionOnce.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace Core {

// Task names are letters and digits only (the registry drops any other), so the sentinel stays in
// the application's folder.
ConditionOnce::ConditionOnce(const ApplicationRegistry::TaskInfo &task, ConditionWatcher *watcher)
    : Condition(QStringLiteral("once"), watcher)
    , m_sentinel(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
                 QStringLiteral("/applications/%1/%2.launched")
                     .arg(task.id.applicationId().toString(), task.id.taskName().toString()))
{
    setSatisfied(!QFileInfo::exists(m_sentinel));
}

ConditionOnce::~ConditionOnce() = default;

void ConditionOnce::taskWasTriggered()
{
    QDir().mkpath(QFileInfo(m_sentinel).absolutePath());
    QFile file(m_sentinel);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qWarning() << "Cannot create sentinel file" << m_sentinel;
    setSatisfied(false);
}

} // namespace Core
