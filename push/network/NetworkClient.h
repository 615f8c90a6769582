#pragma once

#include "network/CircularBuffer.h"
#include "network/NetworkEvents.h"
#include "network/Protocol.h"

#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QVector>
#include <memory>

class Auth;
class ClientState;
class Request;

/// Pending requests are told apart by their object's address.
inline uint qHash(const std::shared_ptr<Request> &request, uint seed = 0)
{
    return ::qHash(request.get(), seed);
}

class Monitor;
class NetworkEngine;
class RequestBuilder;

namespace System {
class Configuration;
class PowerManager;
} // namespace System

/// The push daemon's link to the push server: runs the connection states over its parts, filters
/// repeated pushes, and carries registrations and push confirmations to the server.
class NetworkClient : public QObject, public NetworkEvents {
    Q_OBJECT

public:
    /// The state in which the push system counts as ready.
    static constexpr int ReadyState = 9;
    static constexpr int DefaultReconfigurationDelay = 3000;
    static constexpr int DefaultConnectionCheckTimeout = 30000;

    explicit NetworkClient(QObject *parent = nullptr);
    /// Takes ownership of every part given; a null part stays null.
    NetworkClient(NetworkEngine *engine, Protocol *protocol, Monitor *monitor, Auth *auth,
                  System::Configuration *configuration, CircularBuffer<QString> *pushesCache,
                  System::PowerManager *powerManager, RequestBuilder *requestBuilder,
                  int reconfigurationDelay = DefaultReconfigurationDelay,
                  int connectionCheckTimeout = DefaultConnectionCheckTimeout);
    /// Shares the parts given; makes its own codec, so `requestBuilder` should share `configuration`
    /// and a codec of its own.
    NetworkClient(QSharedPointer<NetworkEngine> engine, QSharedPointer<Monitor> monitor, QSharedPointer<Auth> auth,
                  QSharedPointer<System::Configuration> configuration,
                  QSharedPointer<System::PowerManager> powerManager, QSharedPointer<RequestBuilder> requestBuilder,
                  int reconfigurationDelay = DefaultReconfigurationDelay,
                  int connectionCheckTimeout = DefaultConnectionCheckTimeout);
    ~NetworkClient() override;

    /// False when the configuration does not load; nothing is connected then.
    virtual bool start(const QSet<QString> &registrations);
    virtual bool stop();
    virtual bool restart();
    virtual void registrate(const QString &applicationId, const QString &registrationId);
    virtual void confirmPush(const QString &pushId, bool forwarded);
    /// The current state's identifier; 9 means connected and ready.
    virtual int state() const;

    void onDeviceOffline() override;
    void onDeviceOnline() override;
    void onTokensExchanged() override;
    void onAuthorizationError(int errorType) override;
    void onDisconnected() override;
    void onConnected() override;
    void onValidationSucceeded() override;
    void onConnectionFailed() override;
    void onAccessDenied() override;
    void onDeviceConnected(uint selectedVersion) override;
    void onActivationFinished() override;
    void onVpnChanged() override;
    void onReconfigurationTimeout() override;
    void onRequestsPending() override;
    void onPong() override;

    /// The ids activated on every new connection; the service adds an id once its registration succeeds.
    QSet<QString> &registrations() { return m_registrations; }
    const System::Configuration &configuration() const { return *m_configuration; }
    int reconfigurationDelay() const { return m_reconfigurationDelay; }
    int connectionCheckTimeout() const { return m_connectionCheckTimeout; }

signals:
    void registrationResult(const QString &applicationId, const QString &registrationId,
                            Protocol::RegistrationStatus status);
    void push(const QString &applicationId, const QString &registrationId, const QString &pushId,
              const Talvor::PushNotifications::Push &push);
    void activationFailed(const QString &registrationId);
    void readinessChanged(bool isReady);
    void authorizationError(int errorType);

public slots:
    void healthcheck();
    void handleReconfigurationTimeout();
    void handleConnectionCheckTimeout();
    void handleData(const QByteArray &data);
    void handleConnectionResult(const QString &deviceId, Protocol::DeviceStatus status, uint selectedVersion);
    void handleActivationResult(const QString &registrationId, bool isActivated);
    void handlePong();
    void handlePush(const QString &applicationId, const QString &registrationId, const QString &pushId,
                    const Talvor::PushNotifications::Push &push);

private:
    friend class ClientState;

    template <typename State>
    State *enter()
    {
        auto state = QSharedPointer<State>::create(this);
        m_states.append(state);
        logEntry(*state);
        return state.data();
    }
    void logEntry(const ClientState &state) const;
    ClientState &current() const;
    void completeRegistration(const QString &applicationId);
    void handleFrameTooLarge(quint64 announcedLength);
    void disconnectParts();

    QVector<QSharedPointer<ClientState>> m_states;
    QSharedPointer<NetworkEngine> m_engine;
    QSharedPointer<Protocol> m_protocol;
    QSharedPointer<Auth> m_auth;
    QSharedPointer<Monitor> m_monitor;
    QSharedPointer<System::Configuration> m_configuration;
    QSharedPointer<System::PowerManager> m_powerManager;
    QSharedPointer<CircularBuffer<QString>> m_pushesCache;
    QSet<std::shared_ptr<Request>> m_requests;
    QSet<QString> m_registrations;
    QSharedPointer<RequestBuilder> m_requestBuilder;
    const int m_reconfigurationDelay;
    const int m_connectionCheckTimeout;
};
