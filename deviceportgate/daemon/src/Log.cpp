#include "Log.h"

#include "common/LogRateLimit.h"

#include <iostream>
#include <mutex>

namespace DevicePortgate {

namespace {

std::mutex outputLock;

Common::LogRateLimit &callerLines()
{
    static Common::LogRateLimit limit;
    return limit;
}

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

void logCallerWarning(const std::string &caller, const std::string &text)
{
    if (const auto dropped = callerLines().admit(caller))
        logWarning(text + Common::LogRateLimit::droppedNote(*dropped));
}

void logCallerError(const std::string &caller, const std::string &text)
{
    if (const auto dropped = callerLines().admit(caller))
        logError(text + Common::LogRateLimit::droppedNote(*dropped));
}

} // namespace DevicePortgate
