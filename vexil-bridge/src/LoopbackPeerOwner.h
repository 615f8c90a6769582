#pragma once

#include <QHostAddress>
#include <optional>
#include <sys/types.h>

/// Finds which user owns the other end of a loopback TCP connection, from the kernel's socket
/// tables (/proc/net/tcp and /proc/net/tcp6).
namespace LoopbackPeerOwner {

/// The owner of the socket bound to `peer`:`peerPort` and connected to port `localPort`; none
/// when no such socket is listed.
std::optional<uid_t> ownerOf(const QHostAddress &peer, quint16 peerPort, quint16 localPort);

} // namespace LoopbackPeerOwner
