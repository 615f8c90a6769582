#include "Log.h"

#include <iostream>
#include <mutex>

namespace DevicePortgate {

namespace {
std::mutex outputLock;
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

} // namespace DevicePortgate
