#pragma once

#include <QString>
#include <sys/types.h>

/// Text a caller chose, as a log line may show it: escaped and cut (Common::displayText). Write it
/// with QDebug's noquote(), or its escapes are escaped again.
QString shownText(const QString &text);

/// Writes a warning about a caller's refused call: a few such lines a minute per user (`uid`, or
/// quint32(-1) when unknown), so that no caller can fill the log.
void warnAboutCaller(quint32 uid, const QString &line);
