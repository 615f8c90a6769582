#include "caller/SocketPeer.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Caller {
namespace {

// Linux 6.5 and later; this system's headers are older. Where the architecture numbers its socket
// options its own way, the value is not known here and no process is pinned.
#if defined(SO_PEERPIDFD)
constexpr int PeerPidfdOption = SO_PEERPIDFD;
#elif defined(__alpha__) || defined(__mips__) || defined(__hppa__) || defined(__sparc__)
constexpr int PeerPidfdOption = -1;
#else
constexpr int PeerPidfdOption = 77;
#endif

/// Whether the process of `pidfd` has ended. (This system's C library declares its wrapper without C
/// linkage.)
bool ended(int pidfd)
{
    return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) != 0 && errno == ESRCH;
}

} // namespace

SocketPeer::SocketPeer(int fd)
    : m_credentials(Credentials::ofSocket(fd))
{
    if (!m_credentials)
        return;
    int pidfd = -1;
    socklen_t length = sizeof pidfd;
    // Without one (an older kernel, no descriptor left) the process's start time alone tells it from
    // a later process of its id, to the clock tick.
    if (PeerPidfdOption >= 0 && ::getsockopt(fd, SOL_SOCKET, PeerPidfdOption, &pidfd, &length) == 0 &&
        length == sizeof pidfd && pidfd >= 0)
        m_pidfd = pidfd;
    const Identity identity = now();
    if (identity.facts)
        m_programAtAccept = identity.facts->executable;
}

SocketPeer::~SocketPeer()
{
    if (m_pidfd >= 0)
        ::close(m_pidfd);
}

Identity SocketPeer::now(const ReadOptions &options) const
{
    if (!m_credentials) {
        Identity none;
        none.refusal = Refusal::NoProcessId;
        none.reason = "the kernel reported no process";
        return none;
    }
    Identity identity = Identity::read(*m_credentials, options);
    // Read first, asked after: while the pinned process lives its id is nobody else's, so what was
    // read belongs to it.
    if (identity.facts && m_pidfd >= 0 && ended(m_pidfd)) {
        identity.facts.reset();
        identity.refusal = Refusal::NoSuchProcess;
        identity.reason = "process " + std::to_string(m_credentials->pid) + " has ended";
    }
    return identity;
}

} // namespace Caller
