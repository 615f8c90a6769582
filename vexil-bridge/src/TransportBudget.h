#pragma once

#include <QHash>
#include <QtGlobal>
#include <functional>
#include <sys/types.h>

class ITransportClient;

/// What the connections of the bridge may hold. Any local user may connect to the drivers'
/// socket, so every figure is bounded; the service's descriptor limit (LimitNOFILE in its unit) is
/// sized to fit them.
struct TransportLimits {
    /// Connections that one user may have open on each socket at a time.
    int connectionsPerUser = 32;
    /// Bytes of one connection's unfinished message: no message of the protocol comes near it (the
    /// largest, a pushed file, is capped on the way back at three quarters of it, see pullFile).
    qsizetype messageBytes = qsizetype(64) * 1024 * 1024;
    /// Memory that the unfinished and the unhandled messages and the unsent output of all
    /// connections of both sockets hold together.
    qsizetype pendingBytes = qsizetype(128) * 1024 * 1024;
    /// Connections of the drivers' socket that have not announced an application, all users
    /// together: a login with many user ids cannot take every descriptor, and when they are all
    /// taken a new connection closes the oldest of them, so that a real driver always gets in.
    int strangers = 256;
    /// How long a connection of the drivers' socket may stay without announcing: real drivers
    /// announce as they connect.
    int strangerTimeoutMs = 10000;
    /// What the system reads ahead of the bridge for one connection: while one of its commands
    /// waits, the rest stays with the peer.
    qsizetype readBufferBytes = 64 * 1024;
    /// Unsent output past which a connection's further messages wait until its peer has read: about
    /// what a connection hands its socket at a time, so that a large reply has gone whole before the
    /// next command is read.
    qsizetype pausedOutputBytes = 256 * 1024;
    /// Unsent output past which a connection is cut off: a peer that does not read. It fits the
    /// largest reply (a pulled file fills a whole message) while the connection waits.
    qsizetype queuedOutputBytes = messageBytes + 4 * pausedOutputBytes;
};

/// The memory of unhandled messages and unsent output, shared by the bridge's two servers, and
/// enforced wherever either grows. When their sum passes the limit, connections are dropped until it
/// fits again: those of the user who holds the most, its largest first, so that a flood of one user
/// costs no other user a connection.
class TransportBudget {
public:
    explicit TransportBudget(const TransportLimits &limits = {});

    const TransportLimits &limits() const { return m_limits; }
    /// Records that `client` of user `uid` holds `bytes`; `drop` empties and closes it.
    void hold(ITransportClient *client, uid_t uid, qsizetype bytes, std::function<void()> drop);
    void release(ITransportClient *client);
    qsizetype total() const { return m_total; }
    /// Drops connections until the total fits the limit again.
    void enforce();

private:
    struct Holding {
        uid_t uid;
        qsizetype bytes;
        std::function<void()> drop;
    };

    TransportLimits m_limits;
    QHash<ITransportClient *, Holding> m_holdings;
    qsizetype m_total = 0;
};
