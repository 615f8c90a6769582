#pragma once

#include <QString>
#include <optional>
#include <sys/types.h>

class QLoggingCategory;

namespace Caller {

/// Text a caller chose, as a log line of a Qt program may show it: escaped and cut
/// (Common::displayText). Write it with QDebug's noquote(), or its escapes are escaped again.
QString shownText(const QString &text);

/// Writes a warning to the category about a caller's refused call: a few such lines a minute per
/// user (none when unknown), so that no caller can fill the log; the next written line tells how
/// many were dropped.
void warnAboutCaller(const QLoggingCategory &category, std::optional<uid_t> user, const QString &line);

} // namespace Caller
