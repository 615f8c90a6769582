/*
 * Tracks two properties of the sleeve daemon over D-Bus without blocking. The constructor sends a
 * Get for each and subscribes to PropertiesChanged; replies and later signals end in the same two
 * setters, which emit a change signal only when the stored value differs. The values therefore
 * start empty and not ready, and arrive through the event loop.
 */
#include "SleeveInfo.h"

#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QVariantMap>

namespace {

const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

} // namespace

SleeveInfo::SleeveInfo(QObject *parent)
    : SleeveInfo(QDBusConnection::systemBus(), parent)
{
}

SleeveInfo::SleeveInfo(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
{
    get(bus, QStringLiteral("SLEEVEID"), SLOT(slotIdFinished(QDBusPendingCallWatcher *)));
    get(bus, QStringLiteral("Ready"), SLOT(slotReadyFinished(QDBusPendingCallWatcher *)));
    // The interface argument of the signal is not looked at: the object has only the one.
    QDBusConnection(bus).connect(QString::fromLatin1(ServiceName), QString::fromLatin1(ObjectPath), PropertiesInterface,
                                 QStringLiteral("PropertiesChanged"), this, SLOT(propertiesChanged(QDBusMessage)));
}

// The slot is given as a SLOT() string, hence the string-based connect. The watcher is a child of
// this object, so a reply that comes after its destruction is not delivered.
void SleeveInfo::get(const QDBusConnection &bus, const QString &property, const char *slot)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(ServiceName), QString::fromLatin1(ObjectPath), PropertiesInterface, QStringLiteral("Get"));
    call << QString::fromLatin1(InterfaceName) << property;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, SIGNAL(finished(QDBusPendingCallWatcher *)), this, slot);
}

void SleeveInfo::slotIdFinished(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    QDBusPendingReply<QDBusVariant> reply(*watcher);
    // An error, which includes a reply of the wrong type, clears the id.
    setSleeveId(reply.isError() ? QString() : reply.value().variant().toString());
}

void SleeveInfo::slotReadyFinished(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    QDBusPendingReply<QDBusVariant> reply(*watcher);
    setReady(reply.isError() ? 0 : reply.value().variant().toInt());
}

void SleeveInfo::propertiesChanged(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    const QVariantMap changed = arguments.size() >= 2 ? qdbus_cast<QVariantMap>(arguments.at(1)) : QVariantMap();
    // Each key is tested first because a signal may carry just one of them, and a missing value
    // would otherwise reset the other property.
    if (changed.contains(QStringLiteral("SLEEVEID")))
        setSleeveId(changed.value(QStringLiteral("SLEEVEID")).toString());
    if (changed.contains(QStringLiteral("Ready")))
        setReady(changed.value(QStringLiteral("Ready")).toInt());
}

void SleeveInfo::setSleeveId(const QString &id)
{
    if (id == m_sleeveId)
        return;
    m_sleeveId = id;
    emit sleeveIdChanged();
}

void SleeveInfo::setReady(int ready)
{
    // Readiness needs exactly 1: 0, 2 or a failed conversion give false.
    const bool isReady = ready == 1;
    if (isReady == m_ready)
        return;
    m_ready = isReady;
    emit sleeveReadyChanged();
}
