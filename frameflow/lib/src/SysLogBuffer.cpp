/*
 * Sends what is written to std::clog to the system log. Characters gather in one message until a
 * flush, which writes them as a single entry at the current level and then resets the level. A
 * level streamed into the log sets the level for the text after it, so it must come before that
 * text.
 */
#include "frameflow/internal/SysLogBuffer.h"

#include "frameflow/internal/Log.h"

#include <atomic>
#include <syslog.h>

namespace Talvor {
namespace FrameFlow {
namespace Internal {

SysLogBuffer::SysLogBuffer(LogLevel threshold, const std::string &identity)
    : m_threshold(threshold)
{
    // copy adds no terminator, so the last byte is left alone and must already be zero.
    identity.copy(m_identity, sizeof(m_identity) - 1);
}

void SysLogBuffer::setLevel(LogLevel level)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_level = level;
}

SysLogBuffer::int_type SysLogBuffer::overflow(int_type c)
{
    // End of file means flush. This comes before the lock is taken because sync locks the same
    // non-recursive mutex.
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        sync();
        return c;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    if (accepts())
        m_message.push_back(traits_type::to_char_type(c));
    return c;
}

std::streamsize SysLogBuffer::xsputn(const char *s, std::streamsize n)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (accepts())
        m_message.append(s, static_cast<std::size_t>(n));
    // Dropped text is reported as written too, otherwise the stream would go into an error state.
    return n;
}

int SysLogBuffer::sync()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (accepts() && !m_message.empty()) {
        int priority = LOG_DEBUG;
        if (m_level == LogLevel::Info)
            priority = LOG_INFO;
        else if (m_level == LogLevel::Error)
            priority = LOG_ERR;
        ::syslog(priority, "%s", m_message.c_str());
        m_message.clear();
    }
    // The level holds for one message only; the next one starts at Debug unless it sets its own.
    m_level = LogLevel::Debug;
    return 0;
}

void LogInit(std::string name, LogLevel threshold, bool toConsole)
{
    static std::atomic<bool> initialised{false};
    // Only the first call has an effect, even if it chose the console.
    if (initialised.exchange(true))
        return;
    if (toConsole)
        return;
    // Never deleted: the system log keeps a pointer to its identity for the process's lifetime.
    auto *buffer = new SysLogBuffer(threshold, name);
    ::openlog(buffer->identity(), LOG_PID, LOG_USER);
    std::clog.rdbuf(buffer);
}

} // namespace Internal

std::ostream &operator<<(std::ostream &stream, LogLevel level)
{
    // Streams with another kind of buffer are left unchanged, so a level prints nothing there.
    if (auto *buffer = dynamic_cast<Internal::SysLogBuffer *>(stream.rdbuf()))
        buffer->setLevel(level);
    return stream;
}

} // namespace FrameFlow
} // namespace Talvor
