#include "ITransportServer.h"

#include "ITransportClient.h"
#include "LogRedaction.h"
#include "RefusalLog.h"

#include <QDebug>
#include <QJsonParseError>
#include <QPointer>
#include <QTimer>

namespace {

// Connections whose user is not known are counted together.
constexpr uid_t UnknownUser = uid_t(-1);

} // namespace

ITransportServer::ITransportServer(QObject *parent, std::shared_ptr<TransportBudget> budget)
    : QObject(parent)
    , m_budget(budget ? std::move(budget) : std::make_shared<TransportBudget>())
{
}

ITransportServer::~ITransportServer()
{
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it)
        m_budget->release(it.key());
}

bool ITransportServer::admits(uid_t uid)
{
    // The event loop reports a connection lost only when it comes to it: a user who closes
    // connections and opens others while the bridge is busy must not be refused for those it closed.
    if (m_perUser.value(uid) >= limits().connectionsPerUser)
        countOutClosed(uid);
    const int open = m_perUser.value(uid);
    if (open < limits().connectionsPerUser)
        return true;
    RefusalLog::warn(Q_FUNC_INFO, uid,
                     QStringLiteral("Refusing a connection of user %1 : it has %2 open already, the most that one "
                                    "user may have")
                         .arg(uid)
                         .arg(open));
    return false;
}

void ITransportServer::addClient(ITransportClient *client)
{
    const uid_t uid = client->peerUid().value_or(UnknownUser);
    Connection connection;
    connection.uid = uid;
    m_connections.insert(client, connection);
    ++m_perUser[uid];
    client->setOutputLimit(limits().queuedOutputBytes);
    connect(client, &ITransportClient::readyRead, this, &ITransportServer::readData);
    connect(client, &ITransportClient::disconnected, this, &ITransportServer::onDisconnected);
    // Output is queued for one connection while another one's message is handled, a forward to a
    // driver that waits up to its time-out among them: the limit holds where it grows.
    connect(client, &ITransportClient::outputQueued, this, &ITransportServer::account);
    connect(client, &ITransportClient::outputDrained, this, [this](ITransportClient *draining) {
        Connection *connection = live(draining);
        if (!connection)
            return;
        hold(draining);
        // The peer has read: what waited for that goes on from the event loop, never inside the
        // write that sent the output.
        if (!connection->handling && !paused(draining) &&
            (!connection->queued.isEmpty() || draining->bytesAvailable() > 0)) {
            QTimer::singleShot(0, this, [this, guard = QPointer<ITransportClient>(draining)] {
                if (guard)
                    readData(guard);
            });
        }
    });
}

void ITransportServer::onDisconnected(ITransportClient *client)
{
    const auto found = m_connections.constFind(client);
    if (found == m_connections.cend())
        return;
    const uid_t uid = found->uid;
    const bool countedOut = found->countedOut;
    m_connections.erase(found);
    m_budget->release(client);
    if (!countedOut)
        countOut(uid);
    emit clientLost(client);
    // Handlers may still hold the pointer in a nested event loop; they guard it with QPointer.
    client->deleteLater();
}

void ITransportServer::countOutClosed(uid_t uid)
{
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (it->uid == uid && !it->countedOut && it.key()->peerHasClosed()) {
            it->countedOut = true;
            countOut(uid);
        }
    }
}

void ITransportServer::countOut(uid_t uid)
{
    if (--m_perUser[uid] <= 0)
        m_perUser.remove(uid);
}

void ITransportServer::drop(ITransportClient *client)
{
    const auto found = m_connections.find(client);
    if (found != m_connections.end()) {
        found->framer.clear();
        found->queued.clear();
        found->queuedBytes = 0;
        found->dropped = true;
    }
    m_budget->release(client);
    client->abort();
}

ITransportServer::Connection *ITransportServer::live(ITransportClient *client)
{
    const auto found = m_connections.find(client);
    if (found == m_connections.end() || found->dropped || !client->isOpen())
        return nullptr;
    return &found.value();
}

bool ITransportServer::paused(ITransportClient *client) const
{
    return client->bytesToWrite() > limits().pausedOutputBytes;
}

void ITransportServer::hold(ITransportClient *client)
{
    if (Connection *connection = live(client))
        m_budget->hold(client, connection->uid,
                       connection->framer.heldBytes() + connection->queuedBytes + client->bytesToWrite(),
                       [this, client] { drop(client); });
}

void ITransportServer::account(ITransportClient *client)
{
    hold(client);
    // May close this or any other connection of either server.
    m_budget->enforce();
}

void ITransportServer::readData(ITransportClient *client)
{
    qDebug() << Q_FUNC_INFO << client << client->bytesAvailable();
    Connection *connection = live(client);
    if (!connection) {
        // Closed, dropped or lost: nothing it sent is handled any more.
        client->readAll();
        return;
    }
    // One of its messages is on the stack, waiting: the loop there goes on once it returns.
    if (connection->handling)
        return;
    const QPointer<ITransportClient> guard(client);
    while (handleQueued(client)) {
        connection = live(client);
        if (paused(client) || client->bytesAvailable() <= 0)
            return;
        const MessageFramer::Result framed = connection->framer.feed(client->readAll());
        qDebug() << Q_FUNC_INFO << "Commands count:" << framed.chunks.size() + (framed.trailing.isEmpty() ? 0 : 1);
        if (connection->framer.pendingSize() > limits().messageBytes) {
            qWarning() << Q_FUNC_INFO << "Closing" << client << "of user" << connection->uid << "with"
                       << connection->framer.pendingSize() << "bytes of an unfinished message";
            drop(client);
            return;
        }
        for (const QByteArray &chunk : framed.chunks) {
            if (chunk.trimmed().isEmpty())
                continue;
            connection->queued.append(Message{chunk, JsonCheck::check(chunk)});
            connection->queuedBytes += chunk.size();
        }
        if (!framed.trailing.isEmpty()) {
            connection->queued.append(Message{framed.trailing, framed.trailingVerdict});
            connection->queuedBytes += framed.trailing.size();
        }
        account(client);
        if (!guard)
            return;
    }
}

bool ITransportServer::handleQueued(ITransportClient *client)
{
    const QPointer<ITransportClient> guard(client);
    Connection *connection = live(client);
    if (!connection)
        return false;
    connection->handling = true;
    // Messages are handled one by one, possibly in nested event loops in which this or any other
    // connection may be closed or lost: each is looked up again before its next message.
    while (!connection->queued.isEmpty() && !paused(client)) {
        const Message message = connection->queued.takeFirst();
        connection->queuedBytes -= message.chunk.size();
        handle(client, message.chunk, message.verdict);
        if (!guard || !(connection = live(client)))
            break;
    }
    if (!guard)
        return false;
    const auto found = m_connections.find(client);
    if (found != m_connections.end())
        found->handling = false;
    account(client);
    return guard && live(client);
}

void ITransportServer::handle(ITransportClient *client, const QByteArray &chunk, JsonCheck::Verdict verdict)
{
    if (verdict == JsonCheck::Verdict::DuplicateKey) {
        // Qt's parser would leak the value that the repeated name overwrites, and which of the two
        // counts is the sender's guess.
        RefusalLog::warn(Q_FUNC_INFO, client->peerUid(),
                         QStringLiteral("Refusing a message of %1 bytes of user %2 that repeats a member name")
                             .arg(chunk.size())
                             .arg(RefusalLog::user(client->peerUid())));
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document =
        verdict == JsonCheck::Verdict::Document ? QJsonDocument::fromJson(chunk, &error) : QJsonDocument();
    if (document.isNull()) {
        RefusalLog::warn(Q_FUNC_INFO, client->peerUid(),
                         QStringLiteral("Dropping %1 bytes of user %2 that are no JSON message %3")
                             .arg(chunk.size())
                             .arg(RefusalLog::user(client->peerUid()))
                             .arg(verdict == JsonCheck::Verdict::Document ? error.errorString() : QString())
                             .trimmed());
        return;
    }
    qDebug() << Q_FUNC_INFO << "Command:" << LogRedaction::redacted(chunk, document).constData();
    emit commandReceived(client, chunk, document);
}
