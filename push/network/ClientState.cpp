/*
 * Drives the push connection as a state machine: a handler reacts to an event by entering the next
 * state and steering the engine, protocol, sign-on and power manager, all reached through the
 * client. A normal start runs Offline, Authorizing, Connecting, Validating, Connecting again,
 * Activating, Connected. Wake-ups are the clock for retries: healthcheck() counts them where a
 * state allows several, then tries again, moves on or gives up.
 */
#include "network/ClientState.h"

#include "network/Auth.h"
#include "network/NetworkClient.h"
#include "network/NetworkEngine.h"
#include "network/Request.h"
#include "network/Validator.h"
#include "service/Configuration.h"
#include "service/PowerManager.h"

ClientState::ClientState(NetworkClient *client)
    : client(client)
{
}

ClientState::~ClientState() = default;

void ClientState::healthcheck()
{
    powerManager().scheduleWakeup(ShortWakeup);
}

NetworkEngine &ClientState::engine() const
{
    return *client->m_engine;
}

Protocol &ClientState::protocol() const
{
    return *client->m_protocol;
}

Auth &ClientState::auth() const
{
    return *client->m_auth;
}

System::PowerManager &ClientState::powerManager() const
{
    return *client->m_powerManager;
}

QSet<std::shared_ptr<Request>> &ClientState::requests() const
{
    return client->m_requests;
}

const QSet<QString> &ClientState::registrations() const
{
    return client->m_registrations;
}

template <typename State>
State *ClientState::enter()
{
    return client->enter<State>();
}

bool ClientState::hasTokenFeature() const
{
    return protocol().isFeatureSupported(Protocol::Feature::TokenAuthorization);
}

void ClientState::connectToServer()
{
    protocol().clearBuffer();
    engine().connectToServer();
}

void ClientState::enterConnecting(int authorizationErrors)
{
    enter<Connecting>()->setAuthorizationErrors(authorizationErrors);
}

void ClientState::enterConnectionFailed()
{
    enter<ConnectionFailed>();
}

void ClientState::emitReadiness(bool isReady)
{
    emit client->readinessChanged(isReady);
}

void ClientState::emitAuthorizationError(int errorType)
{
    emit client->authorizationError(errorType);
}

void Offline::onDeviceOnline()
{
    // Authorizing must be current before a token is asked for: both calls below can emit their
    // signal at once, and Offline ignores it.
    enter<Authorizing>();
    if (hasTokenFeature())
        auth().authorize();
    else
        auth().reportTokensExchanged();
    powerManager().scheduleWakeup(ShortWakeup);
}

void Online::onDeviceOffline()
{
    enter<Offline>();
    engine().destroyConnection();
    protocol().reset();
    powerManager().stopReconfigurationTimer();
    powerManager().stopConnectionCheckTimer();
    powerManager().allowSleep();
    emitReadiness(false);
}

void Online::onVpnChanged()
{
    enter<Reconfiguring>();
    engine().destroyConnection();
    powerManager().preventSleep();
    powerManager().stopConnectionCheckTimer();
    powerManager().startReconfigurationTimer(client->reconfigurationDelay());
    emitReadiness(false);
}

void Authorizing::onTokensExchanged()
{
    enterConnecting();
    connectToServer();
}

void Authorizing::onAuthorizationError(int errorType)
{
    lastErrorType = errorType;
    emitAuthorizationError(errorType);
}

void Authorizing::healthcheck()
{
    // The first two wake-ups (checks 0 and 1) repeat the last error; the third finds checks at 2
    // and connects without waiting for a token any longer.
    if (checks > 1) {
        enterConnecting();
        connectToServer();
        // Like every other way into Connecting, so that the connection attempt is retried.
        powerManager().scheduleWakeup(ShortWakeup);
        return;
    }
    ++checks;
    emitAuthorizationError(lastErrorType);
    powerManager().scheduleWakeup(ShortWakeup);
}

void AuthorizationFailed::healthcheck()
{
    if (++checks > 1)
        enterConnectionFailed();
    powerManager().scheduleWakeup(ShortWakeup);
}

void ConnectionFailed::healthcheck()
{
    if (++checks > 9) {
        enterConnecting();
        connectToServer();
    }
    powerManager().scheduleWakeup(ShortWakeup);
}

void Connecting::onTokensExchanged()
{
    healthcheck();
}

void Connecting::onAuthorizationError(int errorType)
{
    engine().destroyConnection();
    // Without token support in the current version, the error is not counted: the highest version
    // is chosen and authorization starts over.
    if (!hasTokenFeature()) {
        protocol().selectVersion(Protocol::VersionChoice::Highest);
        auth().authorize();
        return;
    }
    const int earlier = authorizationErrors++;
    // With the count starting at 0, the first and second errors see earlier as 0 and 1 and ask for
    // interactive sign-on; the third sees 2 and gives up.
    if (earlier > 1) {
        emitAuthorizationError(errorType);
        enter<AuthorizationFailed>();
        return;
    }
    auth().setMode(Auth::Interactive);
    auth().authorize();
}

void Connecting::onAccessDenied()
{
    onAuthorizationError(-1);
}

void Connecting::onConnected()
{
    // The count travels to Validating and back, so that errors keep adding up across the detour
    // instead of starting again at 0.
    enter<Validating>()->setAuthorizationErrors(authorizationErrors);
    engine().validate();
}

void Connecting::onConnectionFailed()
{
    enterConnectionFailed();
    engine().destroyConnection();
}

void Connecting::onDeviceConnected(uint selectedVersion)
{
    if (!protocol().setVersion(selectedVersion))
        protocol().selectVersion(Protocol::VersionChoice::Lowest);
    // The mode depends on the version just settled, so this has to follow setVersion(); it also
    // ends an Interactive mode left from earlier errors.
    auth().setMode(hasTokenFeature() ? Auth::Exchange : Auth::NoAuthorization);
    enter<Activating>();
    engine().send(protocol().createActivationMessage(registrations()));
    // With nothing registered, activation is finished at once. The call goes through the client
    // because Activating is now current; this object's own handler does nothing.
    if (registrations().isEmpty())
        client->onActivationFinished();
}

void Connecting::healthcheck()
{
    engine().destroyConnection();
    connectToServer();
    ++attempts;
    // Attempts 1 to 4 ask for a short wake-up, the fifth and later ones for a long one.
    powerManager().scheduleWakeup(attempts > 4 ? LongWakeup : ShortWakeup);
}

void Validating::onValidationSucceeded()
{
    enterConnecting(authorizationErrors);
    engine().send(protocol().createConnectionMessage(client->configuration().deviceId(), auth().accessToken()));
}

void Validating::onConnectionFailed()
{
    enterConnectionFailed();
    engine().destroyConnection();
}

void Validating::healthcheck()
{
    if (++checks > 1) {
        engine().destroyConnection();
        enterConnectionFailed();
    }
    powerManager().scheduleWakeup(ShortWakeup);
}

void Activating::onActivationFinished()
{
    enter<Connected>();
    emitReadiness(true);
    client->onRequestsPending();
}

void Activating::healthcheck()
{
    enterConnecting();
    engine().destroyConnection();
    connectToServer();
    powerManager().scheduleWakeup(ShortWakeup);
}

void Reconfiguring::onReconfigurationTimeout()
{
    enterConnecting();
    connectToServer();
    powerManager().scheduleWakeup(ShortWakeup);
}

void Connected::onDisconnected()
{
    enterConnecting();
    powerManager().stopConnectionCheckTimer();
    engine().destroyConnection();
    connectToServer();
    powerManager().allowSleep();
    powerManager().scheduleWakeup(ShortWakeup);
    emitReadiness(false);
    // Confirmations belong to the lost connection; a registration is still owed an answer, which
    // only a new sending on the next connection can bring.
    auto &requests = this->requests();
    for (auto it = requests.begin(); it != requests.end();) {
        const std::shared_ptr<Request> request = *it;
        if (request->type() == Request::Registration) {
            // The status is read after the answer is abandoned. A registration that has not failed
            // stays for the next connection; a failed one is finished and removed, and other types
            // are removed without finish().
            request->abandonAnswer();
            if (request->status() != Request::Failed) {
                ++it;
                continue;
            }
            request->finish();
        }
        it = requests.erase(it);
    }
}

void Connected::onRequestsPending()
{
    auto &requests = this->requests();
    for (auto it = requests.begin(); it != requests.end();) {
        const std::shared_ptr<Request> request = *it;
        switch (request->status()) {
        case Request::Done:
            it = requests.erase(it);
            continue;
        case Request::Failed:
            // The local copy keeps the request alive after the erase. Removing it first keeps
            // onDisconnected() from finishing a registration twice, and the return is needed
            // because that call can change the set and leave the iterator unusable.
            requests.erase(it);
            request->finish();
            onDisconnected();
            return;
        case Request::Ready:
            engine().send(request->dataToSend());
            break;
        case Request::Waiting:
            break;
        }
        ++it;
    }
}

void Connected::onPong()
{
    powerManager().stopConnectionCheckTimer();
    powerManager().scheduleWakeup(LongWakeup);
}

void Connected::healthcheck()
{
    // No wake-up is requested here: onPong() stops the timer and asks for the next one, so further
    // pings from this state depend on an answer.
    powerManager().preventSleep();
    powerManager().startConnectionCheckTimer(client->connectionCheckTimeout());
    engine().send(protocol().createPingMessage());
}
