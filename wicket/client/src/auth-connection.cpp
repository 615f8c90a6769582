/*
 * Opens a named peer connection to the daemon and keeps the challenge fetched over it.
 * `AuthChallengeHolder` owns one `WicketdConnection` and watches the daemon's name on the system
 * bus. When the name loses its owner, the holder notes whether it had a challenge and emits
 * `disconnected`. When a new owner appears, it builds a new connection, emits `conected` and
 * fetches a new challenge if there was one before.
 */
#include "auth-connection.h"

#include <wicketd/options>

#include <QDBusReply>
#include <QDebug>
#include <cstdlib>

WicketdConnection::WicketdConnection(QObject *parent, const QString &connectionName)
    : WicketdConnection(parent, connectionName, OnFailure::Exit)
{
}

WicketdConnection::WicketdConnection(QObject *parent, const QString &connectionName, OnFailure onFailure)
    : QObject(parent)
    , connectionName(connectionName)
    , peer(QDBusConnection::connectToPeer(Wicketd::PeerAddress, connectionName))
    , authInterface(Wicketd::ServiceName, Wicketd::MainPath, Wicketd::MainInterface, peer)
    , settingsInterface(Wicketd::ServiceName, Wicketd::SettingsPath, Wicketd::SettingsInterface, peer)
{
    if (peer.isConnected()) {
        qDebug() << "WicketdConnection" << connectionName << "connected to" << peer.name();
        return;
    }
    if (onFailure == OnFailure::Stay) {
        qWarning() << "Cannot connect to" << Wicketd::PeerAddress << peer.name() << peer.lastError().message();
        return;
    }
    qCritical() << "Cannot connect to" << Wicketd::PeerAddress << peer.name() << peer.lastError().message();
    // Under `Exit` a client never goes on without its daemon, so code that runs after the
    // constructor may count on a connected peer.
    std::exit(EXIT_FAILURE);
}

WicketdConnection::~WicketdConnection()
{
    // Qt keeps peer connections by name, so the name has to be released before a new connection to
    // the daemon can take it.
    QDBusConnection::disconnectFromPeer(connectionName);
    qDebug() << "~WicketdConnection" << connectionName << "disconnected from" << peer.name();
}

AuthChallengeHolder::AuthChallengeHolder(QObject *parent, const QString &connectionName, int retryIntervalMs)
    : QObject(parent)
    , connection(new WicketdConnection(this, connectionName))
    , serviceWatcher(Wicketd::ServiceName, QDBusConnection::systemBus(), QDBusServiceWatcher::WatchForOwnerChange)
{
    connect(
        &serviceWatcher, &QDBusServiceWatcher::serviceOwnerChanged, &serviceWatcher,
        [this, connectionName](const QString &, const QString &, const QString &newOwner) {
            handleOwnerChanged(newOwner, connectionName);
        },
        Qt::DirectConnection);
    m_retryTimer.setInterval(retryIntervalMs);
    connect(&m_retryTimer, &QTimer::timeout, this, [this, connectionName] { reconnect(connectionName); });
}

AuthChallengeHolder::~AuthChallengeHolder() = default;

void AuthChallengeHolder::request()
{
    const QDBusReply<QByteArray> reply = connection->settingsInterface.call(Wicketd::RequestChallenge);
    if (!reply.isValid()) {
        qWarning() << "request"
                   << "failed:" << reply.error().message();
        // An empty challenge makes the next `get()` ask the daemon again.
        challenge.clear();
        return;
    }
    challenge = reply.value();
}

QByteArray AuthChallengeHolder::get()
{
    if (challenge.isEmpty())
        request();
    return challenge;
}

void AuthChallengeHolder::handleOwnerChanged(const QString &newOwner, const QString &connectionName)
{
    qDebug() << "wicketd reset" << newOwner << "captured" << connectionName;
    if (newOwner.isEmpty()) {
        m_retryTimer.stop();
        connection->hadChallenge = !challenge.isEmpty();
        Q_EMIT disconnected();
        return;
    }
    // Copied into the holder because `reconnect` deletes the connection that carries the flag.
    m_fetchAfterReconnect = connection->hadChallenge;
    m_retryTimer.stop();
    reconnect(connectionName);
}

// A daemon that has just taken its name may not listen on its socket yet: rather than end the
// process, the holder stays disconnected and tries again while the daemon keeps its name.
void AuthChallengeHolder::reconnect(const QString &connectionName)
{
    // Deleted before the new one is built, because both use the same name: in the other order the
    // old destructor would disconnect the new peer.
    delete connection;
    connection = new WicketdConnection(this, connectionName, WicketdConnection::OnFailure::Stay);
    if (!connection->peer.isConnected()) {
        // The fresh object takes over the flag, so a further change of owner before a retry
        // succeeds still finds it.
        connection->hadChallenge = m_fetchAfterReconnect;
        m_retryTimer.start();
        return;
    }
    m_retryTimer.stop();
    // Emitted before the challenge is requested, so that directly connected listeners have already
    // subscribed on the new peer.
    Q_EMIT conected();
    if (m_fetchAfterReconnect)
        request();
}
