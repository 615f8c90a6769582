/*
 * Asks the kernel who is at the other end of a connected Unix socket and stamps the answer with
 * the boot clock. Only the pid and uid are required; groups and label are filled in when their own
 * queries succeed.
 */
#include "caller/Credentials.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <time.h>

namespace Caller {

std::chrono::nanoseconds Credentials::bootClock()
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::optional<Credentials> Credentials::ofSocket(int fd)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer)
        return std::nullopt;
    Credentials credentials;
    credentials.pid = peer.pid;
    credentials.uid = peer.uid;
    // The connection exists now, so whoever made it had started by now.
    credentials.reportedAt = bootClock();
    std::vector<gid_t> groups(64);
    for (int attempt = 0; attempt < 2; ++attempt) {
        socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        // When the buffer is too small, the call fails with ERANGE and writes the needed size to
        // `size`. The buffer then grows to that and the second attempt is the last; after any
        // other error the groups stay unset, which differs from an empty list.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
            groups.resize(size / sizeof(gid_t));
            credentials.groups = std::move(groups);
            break;
        }
        if (errno != ERANGE)
            break;
        groups.resize(size / sizeof(gid_t));
    }
    std::string label(256, '\0');
    socklen_t labelLength = static_cast<socklen_t>(label.size());
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERSEC, label.data(), &labelLength) == 0) {
        label.resize(std::min<std::size_t>(labelLength, label.size()));
        // The reported length may count a terminating NUL, which would make the label compare
        // unequal to the same text.
        while (!label.empty() && label.back() == '\0')
            label.pop_back();
        credentials.securityLabel = std::move(label);
    }
    return credentials;
}

} // namespace Caller
