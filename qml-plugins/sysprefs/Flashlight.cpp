/*
 * Mirrors the lamp state of a D-Bus service in two properties without blocking. The constructor
 * subscribes to the change signal and to owner changes, and asks for the current state if the
 * service is running; the signal and each status reply end in onChanged. toggleFlashlight only
 * sends a request and marks the object busy, and the new state comes from the service.
 */
#include "Flashlight.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {

QString service()
{
    return QString::fromLatin1(Flashlight::ServiceName);
}

} // namespace

Flashlight::Flashlight(QObject *parent)
    : Flashlight(QDBusConnection::sessionBus(), parent)
{
}

Flashlight::Flashlight(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_watcher(service(), bus, QDBusServiceWatcher::WatchForOwnerChange)
{
    connect(&m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &oldOwner, const QString &newOwner) {
                onServiceOwnerChanged(oldOwner, newOwner);
            });

    // Asks the bus whether the service runs before querying it, because a method call to an
    // unowned name can make the bus start the service.
    QDBusMessage hasOwner =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    hasOwner << service();
    whenFinished(m_bus.asyncCall(hasOwner), [this](const QDBusPendingCall &call) {
        QDBusPendingReply<bool> reply(call);
        if (!reply.isError() && reply.value())
            queryStatus();
    });

    // Connected by signature string, so onChanged must remain a slot taking one bool.
    m_bus.connect(service(), QString::fromLatin1(ObjectPath), QString::fromLatin1(InterfaceName),
                  QStringLiteral("flashlightOnChanged"), this, SLOT(onChanged(bool)));
}

void Flashlight::toggleFlashlight()
{
    // A second call while busy sends another request but does not repeat busyChanged.
    if (!m_busy) {
        m_busy = true;
        emit busyChanged();
    }
    QDBusMessage toggle =
        QDBusMessage::createMethodCall(service(), QString::fromLatin1(ObjectPath), QString::fromLatin1(InterfaceName),
                                       QStringLiteral("toggleFlashlight"));
    whenFinished(m_bus.asyncCall(toggle), [this](const QDBusPendingCall &call) {
        QDBusPendingReply<bool> reply(call);
        // An accepted toggle stays busy until the service reports the new state.
        if (m_busy && (reply.isError() || !reply.value())) {
            m_busy = false;
            emit busyChanged();
        }
    });
}

void Flashlight::onChanged(bool on)
{
    const bool wasBusy = m_busy;
    // Cleared before the first signal, so a handler of flashlightOnChanged already sees the object
    // idle.
    m_busy = false;
    if (on != m_flashlightOn) {
        m_flashlightOn = on;
        emit flashlightOnChanged();
    }
    if (wasBusy)
        emit busyChanged();
}

void Flashlight::onServiceOwnerChanged(const QString &oldOwner, const QString &newOwner)
{
    // A new owner may hold a different state than the last one, so it is asked afresh.
    if (!newOwner.isEmpty()) {
        queryStatus();
        return;
    }
    // The service went away: nothing lights the lamp any more.
    if (m_flashlightOn && !oldOwner.isEmpty()) {
        m_flashlightOn = false;
        emit flashlightOnChanged();
    }
}

void Flashlight::queryStatus()
{
    QDBusMessage get =
        QDBusMessage::createMethodCall(service(), QString::fromLatin1(ObjectPath),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QString::fromLatin1(InterfaceName) << QStringLiteral("flashlightOn");
    whenFinished(m_bus.asyncCall(get), [this](const QDBusPendingCall &call) {
        QDBusPendingReply<QDBusVariant> reply(call);
        // A failed query counts as off. Going through onChanged also ends a busy state.
        onChanged(!reply.isError() && reply.value().variant().toBool());
    });
}

void Flashlight::whenFinished(const QDBusPendingCall &call, std::function<void(const QDBusPendingCall &)> handler)
{
    // The watcher is a child of this object, which is also the connection's context, so no handler
    // runs on a destroyed Flashlight.
    auto *watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [handler](QDBusPendingCallWatcher *finished) {
        // Deferred deletion keeps the watcher alive for the handler and for the signal still being
        // delivered.
        finished->deleteLater();
        handler(*finished);
    });
}
