#pragma once
// What a daemon's log gained since it was last looked at, read through a descriptor that root
// opened (the callers could not open the daemons' logs themselves).

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace Sweep {

class LogWatch {
public:
    /// Watches from the log's present end.
    LogWatch(std::string path, int descriptor);

    struct Growth {
        /// Bytes the log gained.
        std::size_t bytes = 0;
        /// The first of them (all up to a cap).
        std::string text;
    };
    /// What the log gained since the last call (or the start).
    Growth take();

    const std::string &path() const { return m_path; }

private:
    std::string m_path;
    int m_descriptor;
    off_t m_offset;
};

} // namespace Sweep
