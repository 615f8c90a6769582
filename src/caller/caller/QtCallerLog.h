#pragma once

#include <QString>
#include <QtGlobal>
#include <common/CallerLog.h>
#include <initializer_list>
#include <optional>
#include <sys/types.h>

class QLoggingCategory;

/// Lines that a bus caller's call makes a Qt program write, through the process's one limiter of
/// caller lines (Common::CallerLog, which says how own text and caller text are told apart).
namespace Caller {

/// Text a caller chose, as a log line of a Qt program may show it: escaped and cut
/// (Common::displayText). Write it with QDebug's noquote(), or its escapes are escaped again.
QString shownText(const QString &text);

/// Writes a warning to the category about a caller's call, a line that the program put together
/// with every caller text in it shown through shownText: a few such lines a minute per user (none
/// when unknown) in the whole program; the next written line tells how many were dropped.
void warnAboutCaller(const QLoggingCategory &category, std::optional<uid_t> user, const QString &line);

/// The same for a line of any type whose caller texts are given apart: the format's "%1" to "%9"
/// stand for them, and each is shown as shownText shows it.
void logAboutCaller(const QLoggingCategory &category, QtMsgType type, std::optional<uid_t> user,
                    Common::OwnText format, std::initializer_list<QString> callerTexts = {});

} // namespace Caller
