#pragma once

#include <sstream>

namespace Common {

// Scoped, so that the level Error never hides the exception class Common::Error.
enum class LogLevel : int {
    Info = 0,
    Warning = 1,
    Error = 2,
};

/// One log record: text streamed in with <<, written to standard output as one line with a
/// level prefix ("[I] ", "[W] ", "[E] ") when the record goes out of scope. An empty record
/// writes nothing.
class Log {
public:
    explicit Log(LogLevel level);
    /// A record of a level outside LogLevel is written without prefix.
    explicit Log(int level);
    Log(const Log &) = delete;
    Log &operator=(const Log &) = delete;
    ~Log();

    template <typename T>
    Log &operator<<(const T &value)
    {
        m_stream << value;
        return *this;
    }

private:
    int m_level;
    std::stringstream m_stream;
};

}  // namespace Common
