#pragma once

#include <QString>

namespace Core {

/// A task type names its task-type file and ends a task invoker session's object path, so it may
/// hold only what one path element may: ASCII letters, digits and "_", at least one of them.
inline bool isValidTaskType(const QString &taskType)
{
    if (taskType.isEmpty())
        return false;
    for (const QChar c : taskType) {
        if (!(c.unicode() < 0x80 && (c.isLetterOrNumber() || c == QLatin1Char('_'))))
            return false;
    }
    return true;
}

/// Where the task invoker sessions of both runtime-manager programs live; the type follows.
inline QString taskInvokerSessionPathPrefix()
{
    return QStringLiteral("/ru/zyl/Launchwright/TaskInvokerSessions/");
}

} // namespace Core
