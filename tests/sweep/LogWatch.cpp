#include "LogWatch.h"

#include <sys/stat.h>
#include <unistd.h>

namespace Sweep {
namespace {

/// More than any call may add; what lies beyond is not scanned.
constexpr std::size_t MaxRead = 8 * 1024 * 1024;

off_t sizeOf(int descriptor)
{
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 ? status.st_size : 0;
}

} // namespace

LogWatch::LogWatch(std::string path, int descriptor)
    : m_path(std::move(path))
    , m_descriptor(descriptor)
    , m_offset(sizeOf(descriptor))
{
}

LogWatch::Growth LogWatch::take()
{
    Growth growth;
    const off_t size = sizeOf(m_descriptor);
    if (size <= m_offset) {
        m_offset = size;
        return growth;
    }
    growth.bytes = static_cast<std::size_t>(size - m_offset);
    growth.text.resize(std::min(growth.bytes, MaxRead));
    const ssize_t read = ::pread(m_descriptor, growth.text.data(), growth.text.size(), m_offset);
    growth.text.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    m_offset = size;
    return growth;
}

} // namespace Sweep
