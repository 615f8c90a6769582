#pragma once

#include <QString>
#include <cstddef>
#include <optional>
#include <sys/types.h>

/// Warnings about what the bridge turned away. Every local user may connect to the drivers' socket
/// and to the command port and have the bridge refuse it as often as it likes: each user gets a few
/// such lines a minute, and the next one written after a pause says how many were dropped.
namespace RefusalLog {

/// The refusal lines that one user gets a minute.
constexpr std::size_t LinesPerMinute = 5;

/// Writes `function`, a blank and `text` as a warning, unless user `uid` (none: not known) has had
/// its share of refusal lines.
void warn(const char *function, std::optional<uid_t> uid, const QString &text);
/// The user as refusal lines name it: its number, or "unknown".
QString user(std::optional<uid_t> uid);

} // namespace RefusalLog
