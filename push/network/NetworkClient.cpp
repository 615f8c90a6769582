/*
 * Gathers the signals of the engine, protocol, authorization, monitor and power manager and turns
 * them into events for the current state object, the last in m_states, which decides what happens.
 * Received bytes go from the engine through handleData() to the protocol, whose signals come back
 * to the handle methods here. The client itself holds what outlasts a single state: the
 * registrations, the pending requests and the ids of recent pushes. start() has to load the
 * configuration and connect the parts before events can flow, and stop() cuts those connections
 * before it takes the client offline.
 */
#include "network/NetworkClient.h"

#include "network/Auth.h"
#include "network/ClientState.h"
#include "network/Monitor.h"
#include "network/NetworkEngine.h"
#include "network/Request.h"
#include "network/RequestBuilder.h"
#include "network/Validator.h"
#include "service/Configuration.h"
#include "service/PowerManager.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcNetwork, "push.network")

template <typename T>
QSharedPointer<T> own(T *part)
{
    // The returned pointer owns the part, so the same raw pointer may be wrapped only once and
    // must not be deleted by the caller. Null gives an empty pointer.
    return part ? QSharedPointer<T>(part) : QSharedPointer<T>();
}
} // namespace

// The request builder is made from m_configuration, which therefore has to be declared before it
// in the class: members are initialized in the order of declaration, not of this list.
NetworkClient::NetworkClient(QObject *parent)
    : QObject(parent)
    , m_engine(new NetworkEngine(this))
    , m_protocol(new Protocol(this))
    , m_auth(new Auth(this))
    , m_monitor(new Monitor(this))
    , m_configuration(new System::Configuration)
    , m_powerManager(new System::PowerManager)
    , m_pushesCache(new CircularBuffer<QString>)
    // One configuration for the client and its requests, so that both follow the same load.
    , m_requestBuilder(new RequestBuilder(QSharedPointer<Protocol>::create(), m_configuration))
    , m_reconfigurationDelay(DefaultReconfigurationDelay)
    , m_connectionCheckTimeout(DefaultConnectionCheckTimeout)
{
    // Entered last, when the parts exist; current() needs a state before the first event arrives.
    enter<Offline>();
}

// Takes ownership of every raw pointer passed in.
NetworkClient::NetworkClient(NetworkEngine *engine, Protocol *protocol, Monitor *monitor, Auth *auth,
                             System::Configuration *configuration, CircularBuffer<QString> *pushesCache,
                             System::PowerManager *powerManager, RequestBuilder *requestBuilder,
                             int reconfigurationDelay, int connectionCheckTimeout)
    : m_engine(own(engine))
    , m_protocol(own(protocol))
    , m_auth(own(auth))
    , m_monitor(own(monitor))
    , m_configuration(own(configuration))
    , m_powerManager(own(powerManager))
    , m_pushesCache(own(pushesCache))
    , m_requestBuilder(own(requestBuilder))
    , m_reconfigurationDelay(reconfigurationDelay)
    , m_connectionCheckTimeout(connectionCheckTimeout)
{
    enter<Offline>();
}

// Shares these parts with the caller, whose own references may keep them alive after the client is
// gone. Only the protocol and the cache of push ids are made here.
NetworkClient::NetworkClient(QSharedPointer<NetworkEngine> engine, QSharedPointer<Monitor> monitor,
                             QSharedPointer<Auth> auth, QSharedPointer<System::Configuration> configuration,
                             QSharedPointer<System::PowerManager> powerManager,
                             QSharedPointer<RequestBuilder> requestBuilder, int reconfigurationDelay,
                             int connectionCheckTimeout)
    : m_engine(std::move(engine))
    , m_protocol(new Protocol(this))
    , m_auth(std::move(auth))
    , m_monitor(std::move(monitor))
    , m_configuration(std::move(configuration))
    , m_powerManager(std::move(powerManager))
    , m_pushesCache(new CircularBuffer<QString>)
    , m_requestBuilder(std::move(requestBuilder))
    , m_reconfigurationDelay(reconfigurationDelay)
    , m_connectionCheckTimeout(connectionCheckTimeout)
{
    enter<Offline>();
}

// The states go last. Should a part emit a signal while it is being deleted, the slot it reaches
// still finds a state in current().
NetworkClient::~NetworkClient()
{
    m_requestBuilder.reset();
    m_registrations.clear();
    m_requests.clear();
    m_pushesCache.reset();
    m_powerManager.reset();
    m_configuration.reset();
    // Parts created with the client as parent are deleted by the shared pointers; QObject's own
    // deletion of children then finds none left.
    m_monitor.reset();
    m_auth.reset();
    m_protocol.reset();
    m_engine.reset();
    m_states.clear();
}

// Must not run twice without stop() in between: the connections are not unique, so each signal
// would then be handled twice. When the configuration does not load, it returns before connecting
// anything, and the client hears no events.
bool NetworkClient::start(const QSet<QString> &registrations)
{
    qCDebug(lcNetwork) << "Starting client";
    m_configuration->loadDefault();
    if (!m_configuration->load()) {
        qCWarning(lcNetwork) << "Failed to load configuration";
        return false;
    }
    m_pushesCache->setCapacity(m_configuration->pushesCacheCapacity());

    connect(m_auth.data(), &Auth::authorizationError, this, &NetworkClient::onAuthorizationError);
    connect(m_auth.data(), &Auth::tokensExchanged, this, &NetworkClient::onTokensExchanged);
    connect(m_powerManager.data(), &System::PowerManager::wakeup, this, &NetworkClient::healthcheck);
    connect(m_powerManager.data(), &System::PowerManager::reconfigurationTimeout, this,
            &NetworkClient::handleReconfigurationTimeout);
    connect(m_powerManager.data(), &System::PowerManager::connectionCheckTimeout, this,
            &NetworkClient::handleConnectionCheckTimeout);
    connect(m_engine.data(), &NetworkEngine::gotData, this, &NetworkClient::handleData);
    connect(m_engine.data(), &NetworkEngine::dataSent, this, &NetworkClient::onRequestsPending);
    connect(m_engine.data(), &NetworkEngine::connected, this, &NetworkClient::onConnected);
    connect(m_engine.data(), &NetworkEngine::disconnected, this, &NetworkClient::onDisconnected);
    connect(m_engine.data(), &NetworkEngine::validated, this, [this](bool valid) {
        if (valid)
            onValidationSucceeded();
        else
            onConnectionFailed();
    });
    connect(m_protocol.data(), &Protocol::connectResult, this, &NetworkClient::handleConnectionResult);
    connect(m_protocol.data(), &Protocol::activationResult, this, &NetworkClient::handleActivationResult);
    connect(m_protocol.data(), &Protocol::pong, this, &NetworkClient::handlePong);
    connect(m_protocol.data(), &Protocol::registrationResult, this, &NetworkClient::registrationResult);
    connect(m_protocol.data(), &Protocol::push, this, &NetworkClient::handlePush);
    // Slots run in the order of connection, so receivers of registrationResult() are told before
    // the request is finished and removed.
    connect(m_protocol.data(), &Protocol::registrationResult, this,
            [this](const QString &applicationId) { completeRegistration(applicationId); });
    connect(m_protocol.data(), &Protocol::frameTooLarge, this, &NetworkClient::handleFrameTooLarge);
    connect(m_monitor.data(), &Monitor::deviceOnline, this, &NetworkClient::onDeviceOnline);
    connect(m_monitor.data(), &Monitor::deviceOffline, this, &NetworkClient::onDeviceOffline);
    connect(m_monitor.data(), &Monitor::vpnConnectedChanged, this, &NetworkClient::onVpnChanged);

    m_engine->configure(*m_configuration);
    m_auth->configure(*m_configuration);
    m_protocol->setVersion(m_configuration->protocolVersion());
    m_registrations = registrations;
    // The monitor signals changes only, so a device that is online already has to be reported by
    // hand. This comes last because the state may act at once and needs the configured parts, the
    // protocol version and the registrations.
    if (m_monitor->isOnline())
        onDeviceOnline();
    return true;
}

bool NetworkClient::stop()
{
    qCDebug(lcNetwork) << "Stopping network client";
    // Cut first, so that signals caused by going offline do not come back as new events. The
    // monitor is cut off as well, hence the direct call below.
    disconnectParts();
    onDeviceOffline();
    return true;
}

void NetworkClient::disconnectParts()
{
    const QObject *parts[] = {m_powerManager.data(), m_protocol.data(), m_engine.data(), m_auth.data(),
                              m_monitor.data()};
    for (const QObject *part : parts) {
        // The null arguments are wildcards: they remove every connection from the part's signals,
        // whoever receives them, not just those to this client.
        if (part)
            disconnect(part, nullptr, nullptr, nullptr);
    }
}

// start() receives a reference to m_registrations and assigns it to itself, which leaves the set
// unchanged. A false result comes from start(), when the configuration does not load; the client
// is then stopped.
bool NetworkClient::restart()
{
    if (!stop())
        return false;
    return start(m_registrations);
}

// The request stays in m_requests until completeRegistration() finds its result. A timeout leaves
// it there and tells the state again that requests are pending.
void NetworkClient::registrate(const QString &applicationId, const QString &registrationId)
{
    qCDebug(lcNetwork).nospace() << "Registrating " << applicationId << " (" << registrationId << ")";
    auto request = m_requestBuilder->buildRegistrationRequest(this, applicationId, registrationId);
    connect(request.get(), &Request::timeout, this, &NetworkClient::onRequestsPending);
    m_requests.insert(request);
    onRequestsPending();
}

void NetworkClient::confirmPush(const QString &pushId, bool forwarded)
{
    qCDebug(lcNetwork) << "Confirming push" << pushId;
    // No timeout is connected here, unlike in registrate(): a ConfirmationRequest is Done as soon
    // as its data has been taken, so it waits for no answer.
    m_requests.insert(m_requestBuilder->buildConfirmationRequest(this, pushId, forwarded));
    onRequestsPending();
}

int NetworkClient::state() const
{
    return current().id();
}

void NetworkClient::logEntry(const ClientState &state) const
{
    qCDebug(lcNetwork) << "Entering state" << state.id();
}

// Needs at least one entry in m_states; the constructors enter Offline and healthcheck() always
// leaves the last one.
ClientState &NetworkClient::current() const
{
    return *m_states.last();
}

// Like the event methods below, this only forwards, so the effect of the same event depends on the
// state that is current when it arrives.
void NetworkClient::onDeviceOffline()
{
    current().onDeviceOffline();
}
void NetworkClient::onDeviceOnline()
{
    current().onDeviceOnline();
}
void NetworkClient::onTokensExchanged()
{
    current().onTokensExchanged();
}
void NetworkClient::onAuthorizationError(int errorType)
{
    current().onAuthorizationError(errorType);
}
// Stands for more than the engine's own signal: a connection check that timed out and, in
// ReadyState, a refused frame arrive here too.
void NetworkClient::onDisconnected()
{
    current().onDisconnected();
}
void NetworkClient::onConnected()
{
    current().onConnected();
}
void NetworkClient::onValidationSucceeded()
{
    current().onValidationSucceeded();
}
// Reached after a failed validation and after a connection response that reports an invalid
// version, an invalid device id or an unknown status.
void NetworkClient::onConnectionFailed()
{
    current().onConnectionFailed();
}
void NetworkClient::onAccessDenied()
{
    current().onAccessDenied();
}
void NetworkClient::onDeviceConnected(uint selectedVersion)
{
    current().onDeviceConnected(selectedVersion);
}
void NetworkClient::onActivationFinished()
{
    current().onActivationFinished();
}
void NetworkClient::onVpnChanged()
{
    current().onVpnChanged();
}
void NetworkClient::onReconfigurationTimeout()
{
    current().onReconfigurationTimeout();
}
void NetworkClient::onRequestsPending()
{
    current().onRequestsPending();
}
void NetworkClient::onPong()
{
    current().onPong();
}

void NetworkClient::healthcheck()
{
    qCDebug(lcNetwork) << "Doing healthcheck, current state is" << state();
    // Drops all states but the current one: of four entries remove(0, 3) leaves the last, and with
    // a single entry nothing is removed.
    m_states.remove(0, m_states.size() - 1);
    current().healthcheck();
}

void NetworkClient::handleReconfigurationTimeout()
{
    qCDebug(lcNetwork) << "Handling reconfiguration timeout";
    onReconfigurationTimeout();
}

void NetworkClient::handleConnectionCheckTimeout()
{
    qCDebug(lcNetwork) << "Handling connection timeout";
    onDisconnected();
}

void NetworkClient::handleData(const QByteArray &data)
{
    qCDebug(lcNetwork) << "Incoming data";
    m_protocol->processData(data);
}

// A busy server or an internal error is only logged and passes no event on, so the current state
// stays as it is. The switch has no default; a status outside the listed ones falls through to the
// end and counts as a failed connection.
void NetworkClient::handleConnectionResult(const QString &, Protocol::DeviceStatus status, uint selectedVersion)
{
    qCDebug(lcNetwork) << "Connection response, status:" << int(status);
    qCDebug(lcNetwork) << "Version selected" << selectedVersion;
    switch (status) {
    case Protocol::DeviceStatus::CONNECTED:
        onDeviceConnected(selectedVersion);
        return;
    case Protocol::DeviceStatus::SERVER_BUSY:
    case Protocol::DeviceStatus::INTERNAL_SERVER_ERROR:
        qCWarning(lcNetwork) << "Server error, will try reconnect later";
        return;
    case Protocol::DeviceStatus::ACCESS_DENIED:
        qCWarning(lcNetwork) << "Access denied, trying to resend authorization tokens";
        onAccessDenied();
        return;
    case Protocol::DeviceStatus::VERSION_INVALID:
    case Protocol::DeviceStatus::DEVICE_ID_INVALID:
        qCCritical(lcNetwork) << "Recovery required, can not continue work right now";
        onConnectionFailed();
        return;
    }
    qCCritical(lcNetwork) << "Unknown status, trying to recover";
    onConnectionFailed();
}

// Results come one by one, and an empty id closes the series. For example, "a" accepted changes
// nothing, "b" refused is removed, so that restart() does not bring it back, and is announced by
// activationFailed(), and "" then tells the state that activation is finished.
void NetworkClient::handleActivationResult(const QString &registrationId, bool isActivated)
{
    if (registrationId.isEmpty()) {
        qCDebug(lcNetwork) << "Activation finished";
        onActivationFinished();
        return;
    }
    qCDebug(lcNetwork) << "Activation response - registrationId:" << registrationId
                       << "isActivated:" << (isActivated ? "true" : "false");
    if (isActivated)
        return;
    m_registrations.remove(registrationId);
    emit activationFailed(registrationId);
}

void NetworkClient::handlePong()
{
    qCDebug(lcNetwork) << "Pong";
    onPong();
}

void NetworkClient::handlePush(const QString &applicationId, const QString &registrationId, const QString &pushId,
                               const Talvor::PushNotifications::Push &push)
{
    // Looked up before it is recorded; the other way round every push would find its own id and
    // count as a duplicate.
    const bool duplicate = m_pushesCache->contains(pushId);
    m_pushesCache->record(pushId);
    if (duplicate) {
        qCDebug(lcNetwork) << "Duplicate, skipping";
        return;
    }
    // The parameter push hides the signal of the same name, which is why this-> is needed.
    emit this->push(applicationId, registrationId, pushId, push);
}

// Finishes the first request whose id matches, so one result completes at most one request, even
// if the same application has two pending. A result without a matching request changes nothing.
void NetworkClient::completeRegistration(const QString &applicationId)
{
    for (auto it = m_requests.begin(); it != m_requests.end(); ++it) {
        if ((*it)->id() == applicationId) {
            (*it)->finish();
            // Erasing invalidates the loop's iterator, so the method has to return right after it.
            m_requests.erase(it);
            return;
        }
    }
}

// The announced length serves only the log; no attempt is made to skip that many bytes and read
// on.
void NetworkClient::handleFrameTooLarge(quint64 announcedLength)
{
    qCWarning(lcNetwork) << "Server frame of" << announcedLength << "bytes refused, connecting anew";
    // The stream is out of step: in Connected the loss is handled as any lost connection; in the
    // states before it, the next wake-up connects again.
    if (state() == ReadyState)
        onDisconnected();
    else
        m_engine->destroyConnection();
}
