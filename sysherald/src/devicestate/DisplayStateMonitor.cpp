/*
 * Follows the display through the mode-control service's signal and also lets callers ask for or
 * request a state directly. Signals and the answer to the first query arrive at one slot of the
 * private object, which turns the text into an enum value and emits it for the public object to
 * forward. The bus subscription depends on how many receivers `displayStateChanged` has, while
 * `currentDisplayState` and `setDisplayState` work without it.
 */
#include "devicestate/DisplayStateMonitor.h"

#include "devicestate/DisplayStateMonitorPrivate.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMetaMethod>

namespace DeviceState {
namespace {

const QString Service = QStringLiteral("com.halvik.mce");
const QString SignalPath = QStringLiteral("/com/halvik/mce/signal");
const QString SignalInterface = QStringLiteral("com.halvik.mce.signal");
const QString RequestPath = QStringLiteral("/com/halvik/mce/request");
const QString RequestInterface = QStringLiteral("com.halvik.mce.request");
const QString DisplayStatusInd = QStringLiteral("display_status_ind");
const QString GetDisplayStatus = QStringLiteral("get_display_status");

QDBusMessage request(const QString &method)
{
    return QDBusMessage::createMethodCall(Service, RequestPath, RequestInterface, method);
}

} // namespace

DisplayStateMonitorPrivate::DisplayStateMonitorPrivate(DisplayStateMonitor *q)
    : q_ptr(q)
{
}

void DisplayStateMonitorPrivate::subscribe()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    // Connecting before the query means that a change which happens while the query is under way
    // is still delivered.
    bus.connect(Service, SignalPath, SignalInterface, DisplayStatusInd, this, SLOT(slotDisplayStateChanged(QString)));
    // The answer has the same single string as the signal, so it goes to the same slot. New
    // subscribers thus learn the present state without waiting for the next change, and the call
    // does not block.
    bus.callWithCallback(request(GetDisplayStatus), this, SLOT(slotDisplayStateChanged(QString)));
}

void DisplayStateMonitorPrivate::unsubscribe()
{
    QDBusConnection::systemBus().disconnect(Service, SignalPath, SignalInterface, DisplayStatusInd, this,
                                            SLOT(slotDisplayStateChanged(QString)));
}

// Text other than these three emits nothing, so `DisplayUnknown` never comes through the signal,
// only from `currentDisplayState`.
void DisplayStateMonitorPrivate::slotDisplayStateChanged(const QString &state)
{
    if (state == QLatin1String("off"))
        emit displayStateChanged(DisplayStateMonitor::DisplayOff);
    else if (state == QLatin1String("dimmed"))
        emit displayStateChanged(DisplayStateMonitor::DisplayDimmed);
    else if (state == QLatin1String("on"))
        emit displayStateChanged(DisplayStateMonitor::DisplayOn);
}

DisplayStateMonitor::DisplayStateMonitor(QObject *parent)
    : QObject(parent)
    , d_ptr(new DisplayStateMonitorPrivate(this))
{
    // Connects from the private object, so this forwarding does not count as a receiver in
    // `connectNotify`.
    connect(d_ptr, &DisplayStateMonitorPrivate::displayStateChanged, this, &DisplayStateMonitor::displayStateChanged);
}

DisplayStateMonitor::~DisplayStateMonitor()
{
    delete d_ptr;
}

// Makes a fresh blocking call each time and keeps no cached value, so it holds up the calling
// thread until the service answers or the call fails.
DisplayStateMonitor::DisplayState DisplayStateMonitor::currentDisplayState() const
{
    const QDBusMessage reply = QDBusConnection::systemBus().call(request(GetDisplayStatus));
    // An error or an answer without arguments becomes an empty string, which matches none of the
    // names below and ends as `DisplayUnknown`.
    const QString state = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                              ? reply.arguments().constFirst().toString()
                              : QString();
    if (state == QLatin1String("dimmed"))
        return DisplayDimmed;
    if (state == QLatin1String("on"))
        return DisplayOn;
    if (state == QLatin1String("off"))
        return DisplayOff;
    return DisplayUnknown;
}

bool DisplayStateMonitor::setDisplayState(DisplayState state)
{
    QString method;
    switch (state) {
    case DisplayOff:
        method = QStringLiteral("req_display_state_off");
        break;
    case DisplayDimmed:
        method = QStringLiteral("req_display_state_dim");
        break;
    case DisplayOn:
        method = QStringLiteral("req_display_state_on");
        break;
    // `DisplayUnknown` has no matching request, so nothing is sent.
    default:
        return false;
    }
    QDBusConnection::systemBus().send(request(method));
    // True says only that the request was handed to the bus; whether the display really switched
    // shows in `displayStateChanged`.
    return true;
}

// Qt calls this on each new connection; other signals, such as `destroyed`, must not start the bus
// subscription.
void DisplayStateMonitor::connectNotify(const QMetaMethod &signal)
{
    if (signal != QMetaMethod::fromSignal(&DisplayStateMonitor::displayStateChanged))
        return;
    Q_D(DisplayStateMonitor);
    d->subscription.receiverAdded();
}

void DisplayStateMonitor::disconnectNotify(const QMetaMethod &signal)
{
    if (signal != QMetaMethod::fromSignal(&DisplayStateMonitor::displayStateChanged))
        return;
    Q_D(DisplayStateMonitor);
    d->subscription.receiverRemoved();
}

} // namespace DeviceState
