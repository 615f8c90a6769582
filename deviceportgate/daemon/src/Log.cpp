/*
 * Writes the daemon's log lines to the standard streams, with one mutex keeping lines from
 * different threads whole. Lines caused by a caller first pass the process-wide CallerLog, then go
 * through the same plain functions.
 */
#include "Log.h"

#include <iostream>
#include <mutex>

namespace DevicePortgate {

namespace {

std::mutex outputLock;

} // namespace

void logInfo(const std::string &text)
{
    std::lock_guard lock(outputLock);
    std::cout << "INFO: " << text << std::endl;
}

void logWarning(const std::string &text)
{
    std::lock_guard lock(outputLock);
    std::cout << "WARNING: " << text << std::endl;
}

void logError(const std::string &text)
{
    std::lock_guard lock(outputLock);
    std::cerr << "ERROR: " << text << std::endl;
}

void logCallerWarning(std::optional<uid_t> user, Common::OwnText format,
                      std::initializer_list<Common::CallerText> callerTexts)
{
    // An empty result means that no line is to be written for this request.
    if (const auto line = Common::CallerLog::ofProcess().line(user, format, callerTexts))
        logWarning(*line);
}

void logCallerError(std::optional<uid_t> user, Common::OwnText format, std::initializer_list<Common::CallerText> callerTexts)
{
    if (const auto line = Common::CallerLog::ofProcess().line(user, format, callerTexts))
        logError(*line);
}

} // namespace DevicePortgate
