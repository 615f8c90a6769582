#pragma once

#include <string>

namespace DevicePortgate {

/// One "WARNING: " line on standard output, flushed at once.
void logWarning(const std::string &text);
/// One "ERROR: " line on standard error, flushed at once.
void logError(const std::string &text);

} // namespace DevicePortgate
