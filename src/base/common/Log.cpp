#include "common/Log.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <unistd.h>

namespace Common {
namespace {

std::mutex &outputMutex()
{
    static std::mutex mutex;
    return mutex;
}

const char *prefixOf(int level)
{
    switch (static_cast<LogLevel>(level)) {
    case LogLevel::Info:
        return "[I] ";
    case LogLevel::Warning:
        return "[W] ";
    case LogLevel::Error:
        return "[E] ";
    default:
        return "";
    }
}

// The whole record goes out in one write, so records of two threads never interleave.
void writeAll(const std::string &text)
{
    const char *data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
}

}  // namespace

Log::Log(LogLevel level)
    : m_level(static_cast<int>(level))
{
}

Log::Log(int level)
    : m_level(level)
{
}

Log::~Log()
{
    try {
        const auto position = m_stream.tellp();
        if (position <= 0)
            return;
        std::string record = prefixOf(m_level);
        record += m_stream.str();
        record += '\n';
        std::lock_guard lock(outputMutex());
        // Keep the order with anything the program printed through the standard streams.
        std::cout.flush();
        std::fflush(stdout);
        writeAll(record);
    } catch (...) {
        // A record is often written while an exception unwinds; it must never throw.
    }
}

}  // namespace Common
