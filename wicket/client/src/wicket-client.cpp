/*
 * Carries authentication requests to the daemon over a peer D-Bus connection and keeps the
 * resulting token, authenticated flag and progress flag. The public class mostly forwards to its
 * private part, which adds the holder's challenge, sends the request asynchronously and raises
 * progress. An accepting reply changes nothing by itself: the token and the end of progress come
 * with a later signal of the daemon. A lost daemon, a failed authentication or a locked devlock
 * drops the token. Signal subscriptions belong to one connection, so they are made again after
 * each reconnect.
 */
#include "wicket-client.h"
#include "wicket-client_p.h"

#include <wicketd/options>

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDebug>
#include <optional>

namespace {

const QString ClientConnectionName = QStringLiteral("wicketd_p2p_client");
const QString ChallengeKey = QStringLiteral("challenge");
const QString AuthenticateMethod = QStringLiteral("Authenticate");
const QString ChangeAuthDataMethod = QStringLiteral("ChangeAuthData");
const QString UnlockIfNeededMethod = QStringLiteral("UnlockIfNeeded");
const QString SetDevlockStateMethod = QStringLiteral("SetDevlockState");

/// The value inside the variant a method answered; a complex value arrives still marshalled.
QVariant unwrapVariant(const QVariant &argument)
{
    // A reply without arguments reaches this as an invalid QVariant and comes out as one.
    return qdbus_cast<QDBusVariant>(argument).variant();
}

/// Holds a peer connection open for as long as its parent lives. Qt frees the unanswered calls of a
/// connection that it closes, even those a watcher still holds, and that watcher later writes into
/// the freed call: a client's watchers go only after its connection, and a rebuilt connection leaves
/// the old one's calls in flight.
class ConnectionKeeper : public QObject {
public:
    ConnectionKeeper(const QDBusConnection &connection, QObject *parent)
        : QObject(parent)
        , m_connection(connection)
    {
    }

private:
    QDBusConnection m_connection;
};

/// Watches a call on the daemon's peer connection; the connection stays open while the watcher lives,
/// even when the holder has replaced it or the client is being destroyed.
QDBusPendingCallWatcher *watchPeerCall(const QDBusPendingCall &call, const WicketdConnection &connection,
                                       QObject *parent)
{
    auto *watcher = new QDBusPendingCallWatcher(call, parent);
    // A child goes in the watcher's QObject part, after its QDBusPendingCall part has let go of the call.
    new ConnectionKeeper(connection.peer, watcher);
    return watcher;
}

} // namespace

WicketClient::WicketClient(QObject *parent)
    : QObject(parent)
    , d_ptr(new WicketClientPrivate(this, ClientConnectionName))
{
}

// Takes ownership of the private part that the factory returns. The factory runs before d_ptr is
// set, so it must not call a method of this client that uses d_ptr.
WicketClient::WicketClient(QObject *parent, const std::function<WicketClientPrivate *(WicketClient *)> &factory)
    : QObject(parent)
    , d_ptr(factory(this))
{
}

WicketClient::~WicketClient()
{
    // The private part made by the first constructor is also a QObject child. Deleting it here
    // takes it off the child list, so it is not deleted twice. Watchers parented to the client
    // itself go later, with the QObject part.
    delete d_ptr;
}

void WicketClient::authenticate(const QString &service, const QVariantMap &params)
{
    d_ptr->authenticate(service, params);
}

void WicketClient::changeAuthData(const QString &method, const QVariantMap &params)
{
    d_ptr->changeAuthData(method, params);
}

void WicketClient::unlockIfNeeded()
{
    d_ptr->unlockIfNeeded();
}

void WicketClient::cancel()
{
}

void WicketClient::requestChallenge()
{
}

bool WicketClient::setLocked(int state)
{
    return d_ptr->setLocked(state);
}

void WicketClient::dropAuthentication()
{
    d_ptr->dropAuthentication();
}

bool WicketClient::authenticated()
{
    return d_ptr->authenticated();
}

bool WicketClient::progress()
{
    return d_ptr->progress();
}

void WicketClient::factorMethod(const QVariantMap &message, const QString &method, ValueCallBack callback)
{
    Q_D(WicketClient);
    // The returned challenge is not used here; the call makes the holder request one if it has
    // none cached.
    d->m_holder.get();
    WicketdConnection &connection = *d->m_holder.connection;
    // The token is sent even when it is empty. Unlike setLocked, this leaves the refusal to the
    // daemon.
    const QDBusPendingCall call =
        connection.authInterface.asyncCall(Wicketd::FactorMethod, d->m_token, method, message);
    auto *watcher = watchPeerCall(call, connection, this);
    // On an error the callback gets an invalid QVariant. If the client is destroyed first, the
    // callback never runs, because the client is both the watcher's parent and the context of this
    // connection.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [message, callback](QDBusPendingCallWatcher *finished) {
        const QDBusMessage reply = finished->reply();
        if (reply.type() == QDBusMessage::ErrorMessage) {
            qWarning() << "reply isError:" << reply.errorMessage();
            if (callback)
                callback(QVariant());
        } else if (callback) {
            callback(unwrapVariant(reply.arguments().value(0)));
        }
        // The watcher is still emitting the signal that runs this code, so it may only be deleted
        // from the event loop.
        finished->deleteLater();
    });
}

QVariant WicketClient::factorMethodWait(const QVariantMap &message, const QString &method)
{
    Q_D(WicketClient);
    d->m_holder.get();
    // Blocks the calling thread until the daemon replies or the call times out.
    const QDBusMessage reply =
        d->m_holder.connection->authInterface.call(Wicketd::FactorMethod, d->m_token, method, message);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        qWarning() << "factorMethodWait"
                   << "failed:" << reply.errorMessage();
        return {};
    }
    return unwrapVariant(reply.arguments().value(0));
}

WicketClientPrivate::WicketClientPrivate(WicketClient *q, const QString &connectionName)
    : QObject(q)
    , m_holder(this, connectionName)
    , q_ptr(q)
{
    // Needs m_holder for the connection and q_ptr as a receiver, so both are initialised before
    // this runs.
    setupConnection();
    qDebug() << "WicketClientPrivate"
             << "Connected to" << Wicketd::PeerAddress;
    connect(
        &m_devlock, &AuthDevlockClient::stateChanged, this,
        [this] {
            // The connection is direct, so the token is gone before stateChanged returns to its
            // emitter. Other states, such as Undefined after the devlock service has left, keep
            // the authentication.
            if (m_devlock.state() == AuthDevlockClient::Locked)
                dropAuthentication();
        },
        Qt::DirectConnection);
    // A reconnected holder has a new peer connection that carries none of the earlier
    // subscriptions.
    connect(&m_holder, &AuthChallengeHolder::conected, this, &WicketClientPrivate::setupConnection);
    connect(&m_holder, &AuthChallengeHolder::disconnected, this, &WicketClientPrivate::dropAuthentication);
}

WicketClientPrivate::~WicketClientPrivate() = default;

void WicketClientPrivate::setupConnection()
{
    QDBusConnection &peer = m_holder.connection->peer;
    // SLOT and SIGNAL produce plain strings. Renaming a handler or changing its arguments still
    // compiles, but the subscription no longer finds it.
    Wicketd::connectToWicketdSignal(this, peer, Wicketd::AuthenticatedSignal, SLOT(handleAuthenticated(QByteArray)));
    Wicketd::connectToWicketdSignal(this, peer, Wicketd::AuthenticationFailedSignal,
                                    SLOT(handleAuthenticationFailed()));
    Wicketd::connectToWicketdSignal(this, peer, Wicketd::AuthDataChangedSignal, SLOT(handleAuthDataChanged()));
    Wicketd::connectToWicketdSignal(this, peer, Wicketd::ChangeAuthDataFailedSignal,
                                    SLOT(handleChangeAuthDataFailed()));
    // This signal and the factor signal go straight to signals of the public object, so no handler
    // here sees them.
    Wicketd::connectToWicketdSignal(q_ptr, peer, Wicketd::UnlockIfNeededFinishedSignal,
                                    SIGNAL(unlockIfNeededFinished(bool)));
    Wicketd::connectToSettingsSignal(q_ptr, peer, Wicketd::FactorSignal, SIGNAL(factorSignal(QString, QVariantMap)));
}

void WicketClientPrivate::unlockIfNeeded()
{
    auto *watcher =
        watchPeerCall(m_holder.connection->authInterface.asyncCall(UnlockIfNeededMethod), *m_holder.connection, this);
    // Only a failed call is reported from here. After a successful one the result comes with the
    // daemon's own signal, subscribed in setupConnection, so listeners get both outcomes through
    // unlockIfNeededFinished.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        if (call->isError())
            Q_EMIT q_ptr->unlockIfNeededFinished(false);
        call->deleteLater();
    });
}

// Blocks for the answer. False stands for a missing token, a failed call and a refusal alike; only
// the first two leave a warning.
bool WicketClientPrivate::setLocked(int state)
{
    if (m_token.isEmpty()) {
        qWarning() << "setLocked"
                   << "m_authToken is empty, not authenticated request";
        return false;
    }
    const QDBusReply<bool> reply = m_holder.connection->authInterface.call(SetDevlockStateMethod, m_token, state);
    if (!reply.isValid()) {
        qWarning() << "setLocked"
                   << "failed:" << reply.error().message();
        return false;
    }
    return reply.value();
}

void WicketClientPrivate::authenticate(const QString &service, const QVariantMap &params)
{
    QVariantMap sent = params;
    // A challenge supplied by the caller is kept and the holder is not asked. changeAuthData has
    // no such check and replaces it with the holder's.
    if (!sent.contains(ChallengeKey))
        sent.insert(ChallengeKey, m_holder.get());
    const QDBusPendingCall call = m_holder.connection->authInterface.asyncCall(AuthenticateMethod, service, sent);
    setProgress(true);
    auto *watcher = watchPeerCall(call, *m_holder.connection, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &WicketClientPrivate::callAuthenticateFinished);
}

void WicketClientPrivate::changeAuthData(const QString &method, const QVariantMap &params)
{
    QVariantMap sent = params;
    sent.insert(ChallengeKey, m_holder.get());
    const QDBusPendingCall call = m_holder.connection->authInterface.asyncCall(ChangeAuthDataMethod, method, sent);
    setProgress(true);
    auto *watcher = watchPeerCall(call, *m_holder.connection, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &WicketClientPrivate::callChangeAuthDataFinished);
}

bool WicketClientPrivate::authenticated() const
{
    return m_authenticated;
}

void WicketClientPrivate::setAuthenticated(bool authenticated, const QByteArray &token)
{
    m_authenticated = authenticated;
    // Emitted on every call, even when the flag keeps its value, because the token it carries may
    // differ. After a drop that token is empty.
    Q_EMIT q_ptr->authenticatedChanged(QVariant(token));
}

bool WicketClientPrivate::progress() const
{
    return m_progress;
}

void WicketClientPrivate::setProgress(bool progress)
{
    // Requests are not counted. If authenticate and changeAuthData overlap, progressChanged is
    // emitted once for both, and the first outcome lowers the flag.
    if (progress == m_progress)
        return;
    // Stored before the signal, so a slot that calls progress() reads the new value.
    m_progress = progress;
    Q_EMIT q_ptr->progressChanged();
}

// Shared end for a failed authentication, a locked devlock and a lost daemon. It also runs when
// nobody was authenticated, and still emits authenticatedChanged and discredit then. The token is
// cleared before these two signals, so their slots can no longer send it.
void WicketClientPrivate::dropAuthentication()
{
    setProgress(false);
    m_token.clear();
    setAuthenticated(false, m_token);
    Q_EMIT q_ptr->discredit();
}

void WicketClientPrivate::handleAuthenticated(const QByteArray &authToken)
{
    // The token is stored before the signal, so a slot of authenticatedChanged can already call
    // setLocked or factorMethod with it. Progress falls last, when authenticated() is already
    // true.
    m_token = authToken;
    setAuthenticated(true, m_token);
    setProgress(false);
}

void WicketClientPrivate::handleAuthenticationFailed()
{
    dropAuthentication();
}

void WicketClientPrivate::handleAuthDataChanged()
{
    setProgress(false);
    Q_EMIT q_ptr->authDataChanged();
}

void WicketClientPrivate::handleChangeAuthDataFailed()
{
    // Unlike dropAuthentication, this leaves the token and the authenticated flag as they are.
    setProgress(false);
    Q_EMIT q_ptr->changeAuthDataFailed();
}

namespace {

/// The warning of a failed request, or whether the daemon accepted it.
std::optional<bool> acceptedReply(QDBusPendingCallWatcher *call, const char *operation)
{
    // The typed reply also checks the signature, so an answer that is not a bool counts as an
    // error.
    const QDBusPendingReply<bool> reply = *call;
    if (reply.isError()) {
        qWarning() << operation << "failed:" << reply.error().message();
        return std::nullopt;
    }
    return reply.value();
}

} // namespace

void WicketClientPrivate::callAuthenticateFinished(QDBusPendingCallWatcher *call)
{
    // An optional equals false only when it holds false. An explicit refusal therefore drops the
    // authentication, a failed call (nullopt) ends with its warning, and true waits for the
    // daemon's signal.
    if (acceptedReply(call, "callAuthenticateFinished") == false)
        handleAuthenticationFailed();
    call->deleteLater();
}

void WicketClientPrivate::callChangeAuthDataFinished(QDBusPendingCallWatcher *call)
{
    if (acceptedReply(call, "callChangeAuthDataFinished") == false)
        handleAuthenticationFailed();
    call->deleteLater();
}
