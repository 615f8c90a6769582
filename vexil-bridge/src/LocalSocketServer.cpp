/*
 * Listens on a socket file and turns each accepted descriptor into a LocalSocketClient, which is
 * admitted by its peer's user. An admitted client also enters m_strangers until it announces an
 * application or disconnects, and forget() then takes it out. One single-shot timer serves the
 * whole list: it is set for the oldest entry, and closeLateStrangers() sets it again for the next.
 */
#include "LocalSocketServer.h"

#include "LocalSocketClient.h"
#include "RefusalLog.h"
#include "StreamListener.h"

#include <QDebug>
#include <QFile>
#include <QLocalSocket>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

LocalSocketServer::LocalSocketServer(const QString &socketName, QObject *parent,
                                     std::shared_ptr<TransportBudget> budget)
    : ITransportServer(parent, std::move(budget))
    , m_socketName(socketName)
    , m_listener(new StreamListener(this))
    , m_strangerTimer(new QTimer(this))
{
    connect(m_listener, &StreamListener::accepted, this, &LocalSocketServer::newConnection);
    m_strangerTimer->setSingleShot(true);
    connect(m_strangerTimer, &QTimer::timeout, this, &LocalSocketServer::closeLateStrangers);
    // Deadlines are readings of this clock, so it must run before the first connection arrives.
    m_clock.start();
}

void LocalSocketServer::start()
{
    qDebug() << Q_FUNC_INFO << "Starting the driver server on" << m_socketName;
    int error = 0;
    bool listening = m_listener->listenLocal(m_socketName, &error);
    // A socket file outlives the process that bound it, and binding to its name then fails with
    // EADDRINUSE. Only for that error is the file removed and listening tried once more; any other
    // error is left for the log below.
    if (!listening && error == EADDRINUSE && QFile::exists(m_socketName) && QFile::remove(m_socketName)) {
        qWarning() << Q_FUNC_INFO << "Removed old stuck socket";
        listening = m_listener->listenLocal(m_socketName, &error);
    }
    qDebug() << Q_FUNC_INFO << "Server listening:" << (listening ? "true" : "false");
    if (!listening)
        qWarning() << Q_FUNC_INFO << "Server error:" << error << std::strerror(error);
}

void LocalSocketServer::newConnection(int descriptor)
{
    auto *socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(descriptor, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        qWarning() << Q_FUNC_INFO << "Cannot take a connection:" << socket->errorString();
        ::close(descriptor);
        delete socket;
        return;
    }
    // The client comes before the admission check because it is the one that learns the peer's
    // user.
    auto *client = new LocalSocketClient(socket, this);
    const std::optional<uid_t> uid = client->peerUid();
    if (!uid || !admits(*uid)) {
        if (!uid)
            RefusalLog::warn(Q_FUNC_INFO, uid, QStringLiteral("Refusing a connection whose user is not known"));
        delete client;
        return;
    }
    socket->setReadBufferSize(limits().readBufferBytes);
    // Room for this one: the stranger that came first goes.
    if (m_strangers.size() >= limits().strangers) {
        // With a limit of 3 and 3 strangers waiting, the first goes and the new one makes 3 again.
        // The entry leaves the list before drop(), so a disconnected signal arriving in forget()
        // finds nothing to remove.
        const Stranger oldest = m_strangers.takeFirst();
        if (oldest.client) {
            RefusalLog::warn(Q_FUNC_INFO, oldest.client->peerUid(),
                             QStringLiteral("Closing the oldest of %1 connections that announced nothing, of user %2")
                                 .arg(limits().strangers)
                                 .arg(RefusalLog::user(oldest.client->peerUid())));
            drop(oldest.client);
        }
    }
    addClient(client);
    // Entries are appended in order of arrival with the same timeout, which keeps the earliest
    // deadline first; the eviction above and the timer both rely on that. With a timeout of 10000
    // ms, a connection taken at 2000 gets the deadline 12000.
    m_strangers.append(Stranger{client, m_clock.elapsed() + limits().strangerTimeoutMs});
    connect(client, &ITransportClient::announced, this, &LocalSocketServer::forget);
    connect(client, &ITransportClient::disconnected, this, &LocalSocketServer::forget);
    if (!m_strangerTimer->isActive())
        m_strangerTimer->start(limits().strangerTimeoutMs);
}

void LocalSocketServer::forget(ITransportClient *client)
{
    // A client that announces and later disconnects comes here twice; the second time no entry
    // matches and nothing happens.
    for (auto it = m_strangers.begin(); it != m_strangers.end(); ++it) {
        if (it->client == client) {
            m_strangers.erase(it);
            return;
        }
    }
}

void LocalSocketServer::closeLateStrangers()
{
    const qint64 now = m_clock.elapsed();
    // An entry whose client is already deleted is discarded whatever its deadline. The loop can
    // stop at the first live entry that still has time, since those behind it came later.
    while (!m_strangers.isEmpty() && (!m_strangers.first().client || m_strangers.first().deadline <= now)) {
        const Stranger late = m_strangers.takeFirst();
        if (!late.client)
            continue;
        RefusalLog::warn(Q_FUNC_INFO, late.client->peerUid(),
                         QStringLiteral("Closing a connection of user %1 that announced nothing within %2 ms")
                             .arg(RefusalLog::user(late.client->peerUid()))
                             .arg(limits().strangerTimeoutMs));
        drop(late.client);
    }
    // The timer may fire before the first deadline, because the stranger it was set for has gone
    // or because a coarse timer runs early. With now at 10000 and a first deadline of 14000, it
    // waits another 4000 ms.
    if (!m_strangers.isEmpty())
        m_strangerTimer->start(int(std::max<qint64>(0, m_strangers.first().deadline - now)));
}
