#pragma once

#include "wicket-client-global.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

class AuthChallengeHolder;

/// One named peer connection to the authentication daemon's socket, with proxies of its main and
/// Settings interfaces.
class WICKET_CLIENT_EXPORT WicketdConnection : public QObject {
public:
    /// Connects to the daemon's socket; a process that cannot reach it ends with exit status 1.
    WicketdConnection(QObject *parent, const QString &connectionName);
    ~WicketdConnection() override;

    /// Whether a challenge was cached when the daemon last left the bus (set by the holder).
    bool hadChallenge = false;
    QString connectionName;
    QDBusConnection peer;
    QDBusInterface authInterface;
    QDBusInterface settingsInterface;

private:
    friend class AuthChallengeHolder;

    enum class OnFailure { Exit, Stay };
    WicketdConnection(QObject *parent, const QString &connectionName, OnFailure onFailure);
};

/// Keeps the peer connection to the authentication daemon and its challenge, and rebuilds the
/// connection when the daemon comes back to the system bus.
class WICKET_CLIENT_EXPORT AuthChallengeHolder : public QObject {
    Q_OBJECT
public:
    /// How long the holder waits between attempts when a returning daemon's socket does not answer yet.
    static constexpr int DefaultRetryIntervalMs = 500;

    /// Connects under `connectionName`; a process that cannot reach the daemon ends with exit status 1.
    AuthChallengeHolder(QObject *parent, const QString &connectionName, int retryIntervalMs = DefaultRetryIntervalMs);
    ~AuthChallengeHolder() override;

    /// Asks the daemon for a new challenge and caches it (empty when the daemon refuses).
    void request();
    /// The cached challenge, asked for first when none is cached.
    QByteArray get();

    QByteArray challenge;
    /// The current connection; replaced whenever the daemon returns, so read it anew for each use.
    WicketdConnection *connection = nullptr;
    QDBusServiceWatcher serviceWatcher;

Q_SIGNALS:
    void disconnected();
    void conected();

private:
    void handleOwnerChanged(const QString &newOwner, const QString &connectionName);
    void reconnect(const QString &connectionName);

    QTimer m_retryTimer;
    bool m_fetchAfterReconnect = false;
};
