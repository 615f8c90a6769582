#pragma once

#include "frameflow/Types.h"

#include <mutex>
#include <streambuf>
#include <string>

namespace Talvor {
namespace FrameFlow {
namespace Internal {

/// A stream buffer that sends each flushed message as one system-log record, at the priority of
/// the message's level, and drops messages below its threshold.
class SysLogBuffer : public std::streambuf {
public:
    SysLogBuffer(LogLevel threshold, const std::string &identity);

    /// At most the first 31 characters of the identity given, for openlog(), which keeps the pointer.
    const char *identity() const { return m_identity; }
    void setLevel(LogLevel level);

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char *s, std::streamsize n) override;
    int sync() override;

private:
    bool accepts() const { return m_level >= m_threshold; }

    std::mutex m_lock;
    const LogLevel m_threshold;
    LogLevel m_level = LogLevel::Debug;
    std::string m_message;
    char m_identity[32] = {};
};

} // namespace Internal
} // namespace FrameFlow
} // namespace Talvor
