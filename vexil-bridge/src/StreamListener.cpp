/*
 * Turns a listening descriptor, passed in or created here for TCP or a socket file, into a stream
 * of accepted() signals. All three ways in end in watch(), which makes the descriptor
 * non-blocking, sets a spare one aside and starts a notifier. The notifier then drives
 * acceptPending(), which takes waiting connections in batches. When descriptors run out, shed()
 * gives up the spare to close a waiting connection, and pause() rests the notifier after errors
 * that would otherwise repeat at once.
 */
#include "StreamListener.h"

#include <QDebug>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Connections taken in one turn of the event loop, so that a flood cannot hold the loop.
constexpr int AcceptsPerTurn = 64;
// How long accepting rests after an error that taking a connection cannot clear.
constexpr int PauseMs = 100;

// May return -1 when no descriptor is free; acceptPending() and shed() try again later.
int reserveDescriptor()
{
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

} // namespace

StreamListener::StreamListener(QObject *parent)
    : QObject(parent)
{
}

// The path is set only after listenLocal() succeeded, so a file that this listener did not create
// is not removed.
StreamListener::~StreamListener()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_reserve >= 0)
        ::close(m_reserve);
    if (!m_path.isEmpty())
        QFile::remove(m_path);
}

// Takes ownership of the descriptor only on success; after false it still belongs to the caller,
// which must close it.
bool StreamListener::watch(int fd)
{
    // A passed descriptor may be blocking, and accept4() would then hang once the queue is empty.
    // The flags given to accept4() affect only the new connection, not the listener.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        return false;
    m_fd = fd;
    m_reserve = reserveDescriptor();
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StreamListener::acceptPending);
    return true;
}

bool StreamListener::adopt(int fd)
{
    int listening = 0;
    int type = 0;
    socklen_t length = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening)
        return false;
    // getsockopt() overwrites the length with the size it returned, so it is set anew for each
    // call.
    length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return false;
    return watch(fd);
}

bool StreamListener::listenTcp(const QHostAddress &address, quint16 port, QString *error)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (!isIPv4) {
        *error = QStringLiteral("only IPv4 addresses are listened on");
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Lets a restarted bridge bind its port while old connections on it are still in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(port);
    socketAddress.sin_addr.s_addr = htonl(ipv4);
    // On failure errno is turned into text before close(), which may overwrite it.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&socketAddress), sizeof socketAddress) != 0 ||
        ::listen(fd, SOMAXCONN) != 0 || !watch(fd)) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    return true;
}

bool StreamListener::listenLocal(const QString &path, int *error)
{
    sockaddr_un socketAddress{};
    socketAddress.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    // One byte is kept for the terminating zero, which the zeroed structure supplies: with the 108
    // bytes of Linux a path may have 107. An empty path gets the same error.
    if (encoded.isEmpty() || encoded.size() >= int(sizeof socketAddress.sun_path)) {
        *error = ENAMETOOLONG;
        return false;
    }
    std::memcpy(socketAddress.sun_path, encoded.constData(), size_t(encoded.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    // Drivers run as the users of their applications; who may announce what is checked per
    // connection from its peer's credentials.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&socketAddress), sizeof socketAddress) != 0) {
        *error = errno;
        ::close(fd);
        // A failed bind created no file, so whatever is at the path already is left there.
        return false;
    }
    // The umask limits the mode of the file that bind() made, and connecting needs write
    // permission, so the mode is set explicitly. This comes before listen(), as connections are
    // refused until then. From here on a failure must also remove the file.
    if (::chmod(encoded.constData(), 0777) != 0 || ::listen(fd, SOMAXCONN) != 0 || !watch(fd)) {
        *error = errno;
        ::close(fd);
        ::unlink(encoded.constData());
        return false;
    }
    m_path = path;
    return true;
}

quint16 StreamListener::port() const
{
    // Asking the kernel gives the real number even when port 0 was requested or the socket was
    // passed in.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
    return 0;
}

void StreamListener::acceptPending()
{
    // Connections left after 64 turns are not lost: the listener stays readable, so the notifier
    // fires again after other events had their turn.
    for (int taken = 0; taken < AcceptsPerTurn; ++taken) {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            // The first connection accepted ends the episode, so the count is logged once and
            // starts over.
            if (m_shed > 0) {
                qWarning() << Q_FUNC_INFO << "Accepting connections again after closing" << m_shed
                           << "unanswered for want of file descriptors";
                m_shed = 0;
            }
            // The spare may be missing after a shortage; it is restored before the receiver can
            // use up more descriptors.
            if (m_reserve < 0)
                m_reserve = reserveDescriptor();
            emit accepted(fd);
            continue;
        }
        switch (errno) {
        // The call was interrupted or the peer gave up while waiting, so the next connection is
        // tried at once.
        case EINTR:
        case ECONNABORTED:
            continue;
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return;
        case EMFILE:
        case ENFILE:
            if (!shed())
                return;
            continue;
        default:
            qWarning() << Q_FUNC_INFO << "Cannot accept a connection:" << std::strerror(errno) << "; trying again in"
                       << PauseMs << "ms";
            pause();
            return;
        }
    }
}

bool StreamListener::shed()
{
    if (m_shed == 0)
        qWarning() << Q_FUNC_INFO
                   << "Out of file descriptors: closing waiting connections unanswered until some "
                      "are free again";
    // Closing the spare frees the one descriptor that accept4() needs to take the connection.
    if (m_reserve >= 0)
        ::close(m_reserve);
    const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    // Saved because reopening the spare may change errno before it is examined.
    const int error = errno;
    if (fd >= 0) {
        ::close(fd);
        ++m_shed;
    }
    m_reserve = reserveDescriptor();
    if (fd >= 0)
        return true;
    // Nothing waits any more; or the system as a whole is out of descriptors, which a rest may end.
    if (error != EAGAIN && error != EWOULDBLOCK)
        pause();
    return false;
}

void StreamListener::pause()
{
    // The waiting connection keeps the socket readable, so an enabled notifier would fire without
    // rest. The timer is bound to the notifier, so it does nothing if the listener is destroyed
    // within the 100 ms.
    m_notifier->setEnabled(false);
    QTimer::singleShot(PauseMs, m_notifier, [notifier = m_notifier] { notifier->setEnabled(true); });
}
