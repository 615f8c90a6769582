#include "caller/QtCallerLog.h"

#include <QLoggingCategory>
#include <common/DisplayText.h>
#include <common/LogRateLimit.h>

namespace Caller {

QString shownText(const QString &text)
{
    return QString::fromStdString(Common::displayText(text.toStdString()));
}

void warnAboutCaller(const QLoggingCategory &category, std::optional<uid_t> user, const QString &line)
{
    static Common::LogRateLimit limit;
    const auto dropped = limit.admitUser(user);
    if (dropped && category.isWarningEnabled())
        QMessageLogger(nullptr, 0, nullptr, category.categoryName()).warning().noquote()
            << line + QString::fromStdString(Common::LogRateLimit::droppedNote(*dropped));
}

} // namespace Caller
