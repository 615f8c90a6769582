#include "ITransportServer.h"

#include "ITransportClient.h"
#include "LogRedaction.h"
#include "RefusalLog.h"

#include <QDebug>
#include <QJsonParseError>
#include <QPointer>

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

bool ITransportServer::admits(uid_t uid) const
{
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
    m_connections.insert(client, Connection{{}, uid, false});
    ++m_perUser[uid];
    connect(client, &ITransportClient::readyRead, this, &ITransportServer::readData);
    connect(client, &ITransportClient::disconnected, this, &ITransportServer::onDisconnected);
}

void ITransportServer::onDisconnected(ITransportClient *client)
{
    const auto found = m_connections.constFind(client);
    if (found == m_connections.cend())
        return;
    const uid_t uid = found->uid;
    m_connections.erase(found);
    m_budget->release(client);
    if (--m_perUser[uid] <= 0)
        m_perUser.remove(uid);
    emit clientLost(client);
    // Handlers may still hold the pointer in a nested event loop; they guard it with QPointer.
    client->deleteLater();
}

void ITransportServer::drop(ITransportClient *client)
{
    const auto found = m_connections.find(client);
    if (found != m_connections.end()) {
        found->framer.clear();
        found->dropped = true;
    }
    m_budget->release(client);
    client->close();
}

void ITransportServer::readData(ITransportClient *client)
{
    qDebug() << Q_FUNC_INFO << client << client->bytesAvailable();
    auto found = m_connections.find(client);
    if (found == m_connections.end() || found->dropped) {
        client->readAll();
        return;
    }
    MessageFramer::Result framed = found->framer.feed(client->readAll());
    qDebug() << Q_FUNC_INFO << "Commands count:" << framed.chunks.size() + (framed.trailing.isEmpty() ? 0 : 1);
    if (found->framer.pendingSize() > limits().messageBytes) {
        qWarning() << Q_FUNC_INFO << "Closing" << client << "of user" << found->uid << "with"
                   << found->framer.pendingSize() << "bytes of an unfinished message";
        drop(client);
        return;
    }
    const QPointer<ITransportClient> guard(client);
    m_budget->hold(client, found->uid, found->framer.heldBytes(), [this, client] { drop(client); });
    // May close this or any other connection of either server.
    m_budget->enforce();
    found = m_connections.find(client);
    if (!guard || found == m_connections.end() || found->dropped)
        return;

    // Messages are handled inside the emission, possibly in nested event loops that may lose the
    // connection; the framer is up to date before the first one.
    for (const QByteArray &chunk : std::as_const(framed.chunks)) {
        if (!guard)
            return;
        if (!chunk.trimmed().isEmpty())
            handle(client, chunk, JsonCheck::check(chunk));
    }
    if (guard && !framed.trailing.isEmpty())
        handle(client, framed.trailing, framed.trailingVerdict);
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
    qDebug() << Q_FUNC_INFO << "Command:" << LogRedaction::redacted(document).constData();
    emit commandReceived(client, chunk, document);
}
