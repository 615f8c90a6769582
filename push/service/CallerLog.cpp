/*
 * Prepares caller-chosen text for the log and writes rate-limited warnings about callers.
 */
#include "service/CallerLog.h"

#include <QLoggingCategory>
#include <common/DisplayText.h>
#include <common/LogRateLimit.h>
#include <optional>

namespace {

Q_LOGGING_CATEGORY(lcCallers, "push.service")

} // namespace

QString shownText(const QString &text)
{
    return QString::fromStdString(Common::displayText(text.toStdString()));
}

void warnAboutCaller(quint32 uid, const QString &line)
{
    // Static, so that the counts last between calls. An empty result drops the line; otherwise the
    // number dropped earlier is appended.
    static Common::LogRateLimit limit;
    const auto dropped = limit.admitUser(uid == quint32(-1) ? std::nullopt : std::optional<uid_t>(uid));
    if (dropped)
        qCWarning(lcCallers).noquote() << line + QString::fromStdString(Common::LogRateLimit::droppedNote(*dropped));
}
