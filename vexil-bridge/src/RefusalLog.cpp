#include "RefusalLog.h"

#include <QDebug>
#include <common/CallerLog.h>

namespace RefusalLog {

static_assert(LinesPerMinute == Common::CallerLog::LinesPerWindow &&
                  Common::CallerLog::Window == std::chrono::minutes(1),
              "the bridge's refusal lines are the process's caller lines");

void warn(const char *function, std::optional<uid_t> uid, const QString &text)
{
    // The bridge's texts show what they quote already; the line is still made safe as a whole.
    const auto line = Common::CallerLog::ofProcess().composedLine(
        uid, (QString::fromLatin1(function) + QLatin1Char(' ') + text).toStdString());
    if (line)
        qWarning().noquote() << QString::fromStdString(*line);
}

QString user(std::optional<uid_t> uid)
{
    return uid ? QString::number(*uid) : QStringLiteral("unknown");
}

} // namespace RefusalLog
