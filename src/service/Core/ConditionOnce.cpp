#include "ConditionOnce.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace Core {
namespace {

// The task name comes from the application's desktop file: a name with a slash would put the sentinel,
// which is created and truncated, outside the application's folder, so such a task gets none.
QString sentinelPath(const ApplicationRegistry::TaskInfo &task)
{
    const QString name = task.id.taskName().toString();
    if (name.contains(QLatin1Char('/')))
        return {};
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           QStringLiteral("/applications/%1/%2.launched").arg(task.id.applicationId().toString(), name);
}

} // namespace

ConditionOnce::ConditionOnce(const ApplicationRegistry::TaskInfo &task, ConditionWatcher *watcher)
    : Condition(QStringLiteral("once"), watcher)
    , m_sentinel(sentinelPath(task))
{
    setSatisfied(m_sentinel.isEmpty() || !QFileInfo::exists(m_sentinel));
}

ConditionOnce::~ConditionOnce() = default;

void ConditionOnce::taskWasTriggered()
{
    setSatisfied(false);
    if (m_sentinel.isEmpty()) {
        qWarning() << "Cannot create sentinel file for task name with a slash";
        return;
    }
    QDir().mkpath(QFileInfo(m_sentinel).absolutePath());
    QFile file(m_sentinel);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qWarning() << "Cannot create sentinel file" << m_sentinel;
}

} // namespace Core
