#pragma once

#include <string>

namespace DevicePortgate {

/// One "INFO: " line on standard output, flushed at once: the normal course of things.
void logInfo(const std::string &text);
/// One "WARNING: " line on standard output, flushed at once.
void logWarning(const std::string &text);
/// One "ERROR: " line on standard error, flushed at once.
void logError(const std::string &text);
/// logWarning() and logError() for a line that a caller's request causes: any local user may call
/// as often as it likes, so each caller (its user id, or another name for it) gets a few such lines
/// a minute; the next one it gets says how many were dropped.
void logCallerWarning(const std::string &caller, const std::string &text);
void logCallerError(const std::string &caller, const std::string &text);

} // namespace DevicePortgate
