/*
 * Keeps one descriptor open in append mode from construction to destruction and writes each JSON
 * object through it as one line; without a file the descriptor stays -1 and recording does
 * nothing.
 */
#include "standin/Recorder.h"

#include <boost/json/serialize.hpp>
#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace Platform::StandIn {

Recorder::Recorder(std::optional<std::filesystem::path> file)
{
    if (!file)
        return;
    m_file = std::move(*file);
    m_fd = ::open(m_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0)
        throw std::system_error(errno, std::generic_category(), "couldn't open record file " + m_file.string());
}

Recorder::~Recorder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void Recorder::record(const boost::json::object &entry)
{
    if (m_fd < 0)
        return;
    const std::string line = boost::json::serialize(entry) + "\n";
    // O_APPEND with a single write keeps each line whole even when several stand-ins share a file.
    const ssize_t written = ::write(m_fd, line.data(), line.size());
    // A short write sets no errno, so it is reported as EIO; errno counts only when the call
    // returned -1.
    if (written != static_cast<ssize_t>(line.size()))
        throw std::system_error(written < 0 ? errno : EIO, std::generic_category(),
                                "couldn't write record file " + m_file.string());
}

} // namespace Platform::StandIn
