/*
 * Translates D-Bus signals from three services into `StateIndication` values. The private object
 * owns the bus connections and receives the signals; its slots filter them and emit its own
 * signals, which the public object forwards. Receivers of `systemStateChanged` are counted through
 * `connectNotify` and `disconnectNotify`, and that count drives `subscribe` and `unsubscribe`. The
 * user manager's signals are handled apart from the table, since they are connected and
 * disconnected as that service appears on and leaves the bus.
 */
#include "devicestate/DeviceState.h"

#include "devicestate/DeviceStatePrivate.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QMetaMethod>
#include <dsme/dsme_dbus_if.h>
#include <thermalmanager_dbus_if.h>

namespace DeviceState {
namespace {

const QString UserManagerService = QStringLiteral("org.kestraneos.usermanager");
const QString UserManagerPath = QStringLiteral("/");
const QString UserManagerInterface = QStringLiteral("org.kestraneos.usermanager");

// One row feeds both `bus.connect` and `bus.disconnect`, so the two calls match exactly. The slot
// is a string checked only at run time, and its parameters must fit the slot's declaration.
struct Subscription {
    const char *service;
    const char *path;
    const char *interface;
    const char *member;
    const char *slot;
};

// The device-state manager's and the thermal manager's indications and where each arrives.
const Subscription Indications[] = {
    {dsme_service, dsme_sig_path, dsme_sig_interface, dsme_shutdown_ind, SLOT(emitShutdown())},
    {dsme_service, dsme_sig_path, dsme_sig_interface, dsme_save_unsaved_data_ind, SLOT(emitSaveData())},
    {dsme_service, dsme_sig_path, dsme_sig_interface, dsme_battery_empty_ind, SLOT(emitBatteryShutdown())},
    {dsme_service, dsme_sig_path, dsme_sig_interface, dsme_state_req_denied_ind,
     SLOT(emitShutdownDenied(QString, QString))},
    {dsme_service, dsme_sig_path, dsme_sig_interface, dsme_state_change_ind, SLOT(emitStateChangeInd(QString))},
    {thermalmanager_service, thermalmanager_path, thermalmanager_interface, thermalmanager_state_change_ind,
     SLOT(emitThermalShutdown(QString))},
};

} // namespace

DeviceStatePrivate::DeviceStatePrivate(DeviceState *q)
    : q_ptr(q)
{
}

// Connects the fixed indications first, then sets up the watch on the user manager. Each call
// creates a new watcher, so it must be paired with `unsubscribe` before it runs again.
void DeviceStatePrivate::subscribe()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    for (const Subscription &indication : Indications) {
        bus.connect(QString::fromLatin1(indication.service), QString::fromLatin1(indication.path),
                    QString::fromLatin1(indication.interface), QString::fromLatin1(indication.member), this,
                    indication.slot);
    }
    Q_Q(DeviceState);
    userManagerWatcher = new QDBusServiceWatcher(
        UserManagerService, bus,
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, q);
    QObject::connect(userManagerWatcher, &QDBusServiceWatcher::serviceRegistered, q, &DeviceState::connectUserManager);
    QObject::connect(userManagerWatcher, &QDBusServiceWatcher::serviceUnregistered, q,
                     &DeviceState::disconnectUserManager);
    // The watcher reports only changes of ownership, so a user manager that is already running
    // must be connected here or its signals would be missed.
    if (bus.interface() && bus.interface()->isServiceRegistered(UserManagerService))
        q->connectUserManager();
}

// Undoes `subscribe` row by row with the same arguments, as a D-Bus disconnect takes effect only
// when they match those of the connect.
void DeviceStatePrivate::unsubscribe()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    for (const Subscription &indication : Indications) {
        bus.disconnect(QString::fromLatin1(indication.service), QString::fromLatin1(indication.path),
                       QString::fromLatin1(indication.interface), QString::fromLatin1(indication.member), this,
                       indication.slot);
    }
    Q_Q(DeviceState);
    // Runs whether or not the user manager is present; without a connection the disconnect calls
    // merely return false.
    q->disconnectUserManager();
    // Deletion waits for the event loop, while the pointer is cleared at once so that it does not
    // outlive the subscription.
    userManagerWatcher->deleteLater();
    userManagerWatcher = nullptr;
}

void DeviceStatePrivate::emitShutdown()
{
    emit systemStateChanged(DeviceState::ShutdownRequested);
}

// Other thermal states than "fatal" are dropped here; they do not announce a shutdown.
void DeviceStatePrivate::emitThermalShutdown(const QString &thermalState)
{
    if (thermalState == QLatin1String("fatal"))
        emit systemStateChanged(DeviceState::ThermalFatal);
}

void DeviceStatePrivate::emitBatteryShutdown()
{
    emit systemStateChanged(DeviceState::BatteryEmptyShutdown);
}

void DeviceStatePrivate::emitSaveData()
{
    emit systemStateChanged(DeviceState::SaveUnsavedData);
}

// Only refusals because of USB are passed on. The pair "reboot" and "usb" gives
// `RebootBlockedByUsb`; a reboot refused for another reason gives no signal.
void DeviceStatePrivate::emitShutdownDenied(const QString &reqType, const QString &reason)
{
    if (reason != QLatin1String("usb"))
        return;
    if (reqType == QLatin1String("shutdown"))
        emit systemStateChanged(DeviceState::ShutdownBlockedByUsb);
    else if (reqType == QLatin1String("reboot"))
        emit systemStateChanged(DeviceState::RebootBlockedByUsb);
}

// The comparison is case-sensitive. Other states are ignored; a shutdown reaches receivers through
// `emitShutdown` instead.
void DeviceStatePrivate::emitStateChangeInd(const QString &state)
{
    if (state == QLatin1String("REBOOT"))
        emit systemStateChanged(DeviceState::RebootRequested);
}

void DeviceStatePrivate::emitUserSwitching(uint uid)
{
    // The user id goes out first, so a directly connected receiver already knows the next user
    // when `UserSwitchStarting` arrives.
    emit nextUserChanged(uid);
    emit systemStateChanged(DeviceState::UserSwitchStarting);
}

void DeviceStatePrivate::emitUserSwitchingFailed(uint)
{
    emit systemStateChanged(DeviceState::UserSwitchAborted);
}

DeviceState::DeviceState(QObject *parent)
    : QObject(parent)
    , d_ptr(new DeviceStatePrivate(this))
{
    // The sender is the private object, so these forwarding connections do not pass through
    // `connectNotify` below and do not count as receivers.
    connect(d_ptr, &DeviceStatePrivate::systemStateChanged, this, &DeviceState::systemStateChanged);
    connect(d_ptr, &DeviceStatePrivate::nextUserChanged, this, &DeviceState::nextUserChanged);
}

DeviceState::~DeviceState()
{
    // The private object is created without a QObject parent, so nothing else deletes it.
    delete d_ptr;
}

// Runs when the service registers and from `subscribe` when it is already there. The slots belong
// to the private object, which is why it is the receiver.
void DeviceState::connectUserManager()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    bus.connect(UserManagerService, UserManagerPath, UserManagerInterface, QStringLiteral("aboutToChangeCurrentUser"),
                d_ptr, SLOT(emitUserSwitching(uint)));
    bus.connect(UserManagerService, UserManagerPath, UserManagerInterface, QStringLiteral("currentUserChangeFailed"),
                d_ptr, SLOT(emitUserSwitchingFailed(uint)));
}

void DeviceState::disconnectUserManager()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    bus.disconnect(UserManagerService, UserManagerPath, UserManagerInterface,
                   QStringLiteral("aboutToChangeCurrentUser"), d_ptr, SLOT(emitUserSwitching(uint)));
    bus.disconnect(UserManagerService, UserManagerPath, UserManagerInterface, QStringLiteral("currentUserChangeFailed"),
                   d_ptr, SLOT(emitUserSwitchingFailed(uint)));
}

void DeviceState::connectNotify(const QMetaMethod &signal)
{
    // Only `systemStateChanged` counts. A receiver of `nextUserChanged` alone does not start the
    // bus subscription and hears nothing until the other signal has a receiver too.
    if (signal != QMetaMethod::fromSignal(&DeviceState::systemStateChanged))
        return;
    Q_D(DeviceState);
    d->subscription.receiverAdded();
}

void DeviceState::disconnectNotify(const QMetaMethod &signal)
{
    if (signal != QMetaMethod::fromSignal(&DeviceState::systemStateChanged))
        return;
    Q_D(DeviceState);
    d->subscription.receiverRemoved();
}

} // namespace DeviceState
