/*
 * Follows the device-lock state over the system bus and asks the daemon to change it. The private
 * part subscribes to the daemon's state signal and then asks for the current state without
 * waiting. The signal, the reply and the loss of the daemon all lead to `handleStateChanged`,
 * which updates the held state and emits `stateChanged`.
 */
#include "auth-devlock-client.h"
#include "auth-devlock-client_p.h"

#include <wicketd/options>

#include <QDBusPendingCallWatcher>
#include <QDebug>
#include <cstdlib>

AuthDevlockClient::AuthDevlockClient(QObject *parent)
    : QObject(parent)
    , d_ptr(new AuthDevlockClientPrivate(this))
{
}

AuthDevlockClient::~AuthDevlockClient()
{
    // The private part is also a child of this object; deleting it here takes it off the child
    // list, so it is not deleted twice.
    delete d_ptr;
}

bool AuthDevlockClient::enabled() const
{
    Q_D(const AuthDevlockClient);
    return d->enabled;
}

AuthDevlockClient::LockState AuthDevlockClient::state() const
{
    Q_D(const AuthDevlockClient);
    return static_cast<LockState>(d->state);
}

void AuthDevlockClient::setState(LockState state)
{
    Q_D(AuthDevlockClient);
    d->setStateInternal(state);
}

AuthDevlockClientPrivate::AuthDevlockClientPrivate(AuthDevlockClient *q)
    : QObject(q)
    , systemBus(QDBusConnection::systemBus())
    , devlockInterface(Wicketd::ServiceName, Wicketd::DevlockPath, Wicketd::DevlockInterface, systemBus)
    , serviceWatcher(Wicketd::ServiceName, systemBus, QDBusServiceWatcher::WatchForOwnerChange)
    , q_ptr(q)
{
    // Subscribing comes before asking, so that a change between the two steps is not missed.
    setupConnection();
    getState();
    qDebug() << "AuthDevlockClientPrivate"
             << "Connected to" << Wicketd::ServiceName;
}

void AuthDevlockClientPrivate::setupConnection()
{
    if (!systemBus.isConnected()) {
        qCritical() << "Cannot connect to" << Wicketd::ServiceName << systemBus.lastError().message();
        std::exit(EXIT_FAILURE);
    }
    Wicketd::connectToDevicelockSignal(this, systemBus, Wicketd::StateChangedSignal, SLOT(handleStateChanged(int)));
    if (!connect(&serviceWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                 &AuthDevlockClientPrivate::handleOwnerChanged))
        qWarning() << "Failed to connect to 'serviceOwnerChanged' signal" << systemBus.name()
                   << systemBus.lastError().message();
}

void AuthDevlockClientPrivate::getState()
{
    // The constructor returns before the answer is in; until then `state()` gives the initial
    // value.
    auto *watcher = new QDBusPendingCallWatcher(devlockInterface.asyncCall(Wicketd::GetState), this);
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this,
        [this](QDBusPendingCallWatcher *call) {
            const QDBusMessage reply = call->reply();
            if (reply.type() == QDBusMessage::ErrorMessage) {
                qWarning() << "failed:" << reply.errorMessage();
                handleStateChanged(AuthDevlockClient::Undefined);
            } else {
                handleStateChanged(reply.arguments().value(0).toInt());
            }
            call->deleteLater();
        },
        Qt::DirectConnection);
}

void AuthDevlockClientPrivate::setStateInternal(AuthDevlockClient::LockState state)
{
    // Waits for the call but leaves the held state alone: that follows when the daemon's signal
    // reaches `handleStateChanged`.
    devlockInterface.call(Wicketd::SetState, static_cast<int>(state));
}

void AuthDevlockClientPrivate::handleStateChanged(int newState)
{
    // The first reply and a signal may report the same state; listeners then hear of it once.
    if (newState == state)
        return;
    qDebug() << "handleStateChanged" << static_cast<AuthDevlockClient::LockState>(state) << "->" << newState;
    state = newState;
    Q_EMIT q_ptr->stateChanged();
}

void AuthDevlockClientPrivate::handleOwnerChanged(const QString &, const QString &, const QString &newOwner)
{
    // Without an owner of the name the last reported state no longer means anything.
    if (newOwner.isEmpty())
        handleStateChanged(AuthDevlockClient::Undefined);
}
