#pragma once

#include "caller/Credentials.h"
#include "caller/Identity.h"

#include <optional>
#include <string>

namespace Caller {

/// The process at the other end of a connected Unix socket, taken when the connection is accepted:
/// what the kernel reports of it (SO_PEERCRED), a pidfd that pins it (SO_PEERPIDFD, where the kernel
/// has it) and the program it ran then. A process may hand its connection to a child and run another
/// program, or end and leave its id to another process: what is read of it later is its own only
/// while the pinned process still lives.
class SocketPeer {
public:
    /// Of the connected socket `fd`, at once after accepting it.
    explicit SocketPeer(int fd);
    ~SocketPeer();
    SocketPeer(const SocketPeer &) = delete;
    SocketPeer &operator=(const SocketPeer &) = delete;

    /// What the kernel reported; none when it reported nothing.
    const std::optional<Credentials> &credentials() const { return m_credentials; }
    /// Whether a pidfd holds the process, so that no other process is ever taken for it.
    bool pinned() const { return m_pidfd >= 0; }
    /// The program file that the process ran when the connection was accepted; empty when it could
    /// not be read.
    const std::string &programAtAccept() const { return m_programAtAccept; }
    /// The process's facts now, refused once it has ended (or, unpinned, once its id is another's).
    Identity now(const ReadOptions &options = {}) const;

private:
    std::optional<Credentials> m_credentials;
    int m_pidfd = -1;
    std::string m_programAtAccept;
};

} // namespace Caller
