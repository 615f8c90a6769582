/*
 * Runs a line-based command socket on a Wayland event loop: listen opens the socket,
 * onListenerReadable accepts connections, and onConnectionReadable collects bytes per connection
 * and answers complete lines through the handler. The loop holds a raw pointer to the object, so
 * the loop must outlive it, and the destructor takes its sources off the loop before closing the
 * descriptors.
 */
#include "ControlSocket.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server-core.h>

namespace HomescreenHelpers {

namespace {

// A command line longer than this is refused and its connection closed.
constexpr size_t maximumLineLength = 64 * 1024;

void writeAll(int fd, const std::string &text)
{
    size_t written = 0;
    while (written < text.size()) {
        // MSG_NOSIGNAL turns a peer that has gone into an error return instead of a SIGPIPE, which
        // could end the whole process.
        const ssize_t n = ::send(fd, text.data() + written, text.size() - written, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        written += static_cast<size_t>(n);
    }
}

} // namespace

ControlSocket::ControlSocket(struct ::wl_event_loop *loop, Handler handler)
    : m_loop(loop)
    , m_handler(std::move(handler))
{
}

ControlSocket::~ControlSocket()
{
    while (!m_connections.empty())
        closeConnection(m_connections.begin()->first);
    if (m_source)
        wl_event_source_remove(m_source);
    if (m_fd >= 0) {
        ::close(m_fd);
        ::unlink(m_path.c_str());
    }
}

bool ControlSocket::listen(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminator must fit too: with the 108 bytes of sun_path on Linux, 107 is the longest
    // path accepted.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0)
        return false;
    ::unlink(path.c_str());
    if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || ::listen(m_fd, 8) != 0) {
        // Kept because close may overwrite the errno promised to the caller.
        const int error = errno;
        ::close(m_fd);
        m_fd = -1;
        errno = error;
        return false;
    }
    m_path = path;
    m_source = wl_event_loop_add_fd(m_loop, m_fd, WL_EVENT_READABLE, &onListenerReadable, this);
    return m_source != nullptr;
}

int ControlSocket::onListenerReadable(int fd, uint32_t, void *data)
{
    auto *self = static_cast<ControlSocket *>(data);
    const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0)
        return 0;
    struct ::wl_event_source *source =
        wl_event_loop_add_fd(self->m_loop, connection, WL_EVENT_READABLE, &onConnectionReadable, self);
    if (!source) {
        ::close(connection);
        return 0;
    }
    self->m_connections[connection].source = source;
    return 0;
}

int ControlSocket::onConnectionReadable(int fd, uint32_t mask, void *data)
{
    auto *self = static_cast<ControlSocket *>(data);
    Connection &connection = self->m_connections[fd];
    char chunk[4096];
    // The accepted descriptor is a blocking one, so MSG_DONTWAIT keeps a false wake-up from
    // stalling the loop.
    const ssize_t n = ::recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR))) {
        self->closeConnection(fd);
        return 0;
    }
    if (n > 0)
        connection.buffer.append(chunk, static_cast<size_t>(n));
    // One read may hold several commands or part of one: "a\nb" answers "a" and leaves "b" for the
    // next read.
    for (size_t end = connection.buffer.find('\n'); end != std::string::npos; end = connection.buffer.find('\n')) {
        const std::string line = connection.buffer.substr(0, end);
        connection.buffer.erase(0, end + 1);
        writeAll(fd, self->m_handler(line) + "\n");
    }
    // What remains is an unfinished line: 65536 bytes are still kept, one more closes the
    // connection. closeConnection erases the entry that connection refers to, so it must not be
    // used afterwards.
    if (connection.buffer.size() > maximumLineLength || (mask & (WL_EVENT_HANGUP | WL_EVENT_ERROR)))
        self->closeConnection(fd);
    return 0;
}

void ControlSocket::closeConnection(int fd)
{
    const auto found = m_connections.find(fd);
    if (found == m_connections.end())
        return;
    // The loop must stop watching before the descriptor is closed, as a later accept can reuse its
    // number.
    wl_event_source_remove(found->second.source);
    ::close(fd);
    m_connections.erase(found);
}

} // namespace HomescreenHelpers
