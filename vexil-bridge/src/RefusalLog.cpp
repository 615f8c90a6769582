#include "RefusalLog.h"

#include <QDebug>
#include <chrono>
#include <common/LogRateLimit.h>
#include <string>

namespace RefusalLog {

void warn(const char *function, std::optional<uid_t> uid, const QString &text)
{
    static Common::LogRateLimit limit(LinesPerMinute, std::chrono::minutes(1));
    const std::optional<std::size_t> dropped = limit.admit(uid ? std::to_string(*uid) : std::string("unknown"));
    if (!dropped)
        return;
    qWarning().noquote() << QString::fromLatin1(function) + QLatin1Char(' ') + text +
                                QString::fromStdString(Common::LogRateLimit::droppedNote(*dropped));
}

QString user(std::optional<uid_t> uid)
{
    return uid ? QString::number(*uid) : QStringLiteral("unknown");
}

} // namespace RefusalLog
