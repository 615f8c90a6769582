#pragma once

#include <common/CallerLog.h>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace DevicePortgate {

/// One "INFO: " line on standard output, flushed at once: the normal course of things.
void logInfo(const std::string &text);
/// One "WARNING: " line on standard output, flushed at once.
void logWarning(const std::string &text);
/// One "ERROR: " line on standard error, flushed at once.
void logError(const std::string &text);
/// logWarning() and logError() for a line that a request of `user` (none: not known) causes, through
/// the process's one limiter of caller lines: the format's own words, with "%1" to "%9" standing
/// for the caller texts, each shown escaped and cut (Common::CallerLog).
void logCallerWarning(std::optional<uid_t> user, Common::OwnText format,
                      std::initializer_list<Common::CallerText> callerTexts = {});
void logCallerError(std::optional<uid_t> user, Common::OwnText format,
                    std::initializer_list<Common::CallerText> callerTexts = {});

} // namespace DevicePortgate
