/*
 * Turns the thermal manager's state strings into `ThermalState` values, whether asked for with a
 * blocking call or heard as a signal on the system bus. Connecting to `thermalChanged` runs
 * `connectNotify`, which counts the receiver and lets the subscription call `subscribe`. A bus
 * signal then passes through `thermalStateChanged` and is emitted by the private object and the
 * public one in turn. Both ways go through `stateOf`, so a string means the same state in each.
 */
#include "devicestate/Thermal.h"

#include "devicestate/IPCInterface.h"
#include "devicestate/ThermalPrivate.h"

#include <QDBusConnection>
#include <QMetaMethod>
#include <thermalmanager_dbus_if.h>

namespace DeviceState {

ThermalPrivate::ThermalPrivate(Thermal *q)
    : q_ptr(q)
    , thermalManager(new IPCInterface(thermalmanager_service, thermalmanager_path, thermalmanager_interface))
{
}

ThermalPrivate::~ThermalPrivate()
{
    delete thermalManager;
}

// Only the thermal manager is heard: any program on the system bus may send a signal on its path, and
// a stranger's indication would raise the urgent temperature warnings at will.
void ThermalPrivate::subscribe()
{
    QDBusConnection::systemBus().connect(
        QString::fromLatin1(thermalmanager_service), QString::fromLatin1(thermalmanager_path),
        QString::fromLatin1(thermalmanager_interface), QString::fromLatin1(thermalmanager_state_change_ind), this,
        SLOT(thermalStateChanged(QString)));
}

// Qt finds the connection to remove by its arguments, so they have to stay the same as those in
// `subscribe`.
void ThermalPrivate::unsubscribe()
{
    QDBusConnection::systemBus().disconnect(
        QString::fromLatin1(thermalmanager_service), QString::fromLatin1(thermalmanager_path),
        QString::fromLatin1(thermalmanager_interface), QString::fromLatin1(thermalmanager_state_change_ind), this,
        SLOT(thermalStateChanged(QString)));
}

// The comparison is exact: a string that equals none of the four, such as `fatal`, gives
// `ThermalUnknown`.
Thermal::ThermalState ThermalPrivate::stateOf(const QString &state)
{
    if (state == QLatin1String(thermalmanager_thermal_status_normal))
        return Thermal::ThermalNormal;
    if (state == QLatin1String(thermalmanager_thermal_status_warning))
        return Thermal::ThermalWarning;
    if (state == QLatin1String(thermalmanager_thermal_status_alert))
        return Thermal::ThermalAlert;
    if (state == QLatin1String(thermalmanager_thermal_status_low))
        return Thermal::ThermalLow;
    return Thermal::ThermalUnknown;
}

void ThermalPrivate::thermalStateChanged(const QString &state)
{
    emit thermalChanged(stateOf(state));
}

Thermal::Thermal(QObject *parent)
    : QObject(parent)
    , d_ptr(new ThermalPrivate(this))
{
    // This connects to the private object's signal, so `Thermal::connectNotify` is not called for
    // it and the receiver count stays at zero.
    connect(d_ptr, &ThermalPrivate::thermalChanged, this, &Thermal::thermalChanged);
}

Thermal::~Thermal()
{
    delete d_ptr;
}

Thermal::ThermalState Thermal::currentThermalState() const
{
    const QList<QVariant> reply =
        d_ptr->thermalManager->callSync(QString::fromLatin1(thermalmanager_get_thermal_state));
    // An empty reply is kept apart from an answer with an unfamiliar string, which gives
    // `ThermalUnknown`.
    if (reply.isEmpty())
        return ThermalUnavailable;
    return ThermalPrivate::stateOf(reply.constFirst().toString());
}

void Thermal::connectNotify(const QMetaMethod &signal)
{
    // Qt also calls this for inherited signals such as `destroyed`; counting those would keep the
    // bus subscription alive with nobody listening for thermal changes.
    if (signal != QMetaMethod::fromSignal(&Thermal::thermalChanged))
        return;
    Q_D(Thermal);
    d->subscription.receiverAdded();
}

void Thermal::disconnectNotify(const QMetaMethod &signal)
{
    // The filter has to match the one in `connectNotify`, or the count would reach zero while
    // receivers remain.
    if (signal != QMetaMethod::fromSignal(&Thermal::thermalChanged))
        return;
    Q_D(Thermal);
    d->subscription.receiverRemoved();
}

} // namespace DeviceState
