/*
 * Follows the service provider name of one modem's SIM on the system bus. setModemPath() moves the
 * subscription to the new modem and asks for its current properties; the reply and later change
 * signals both end in setServiceProviderName(), which emits only when the name differs.
 */
#include "qofonoext/qofonoextsiminfo.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {
const QString OfonoService = QStringLiteral("org.ofono");
const QString SimManagerInterface = QStringLiteral("org.ofono.SimManager");
const QString NameProperty = QStringLiteral("ServiceProviderName");
} // namespace

QOfonoExtSimInfo::QOfonoExtSimInfo(QObject *parent)
    : QObject(parent)
{
}

void QOfonoExtSimInfo::setModemPath(const QString &path)
{
    if (path == m_modemPath)
        return;
    QDBusConnection bus = QDBusConnection::systemBus();
    // Ends the old modem's signals, which would otherwise overwrite the new modem's name. An empty
    // path was never subscribed.
    if (!m_modemPath.isEmpty())
        bus.disconnect(OfonoService, m_modemPath, SimManagerInterface, QStringLiteral("PropertyChanged"), this,
                       SLOT(onPropertyChanged(QString, QDBusVariant)));
    m_modemPath = path;
    emit modemPathChanged(path);
    // The old modem's name must not stand beside the new path while the reply is awaited, or after
    // it fails.
    setServiceProviderName(QString());
    if (path.isEmpty())
        return;
    // Subscribed before the properties are requested, so that a change in between is not missed.
    bus.connect(OfonoService, path, SimManagerInterface, QStringLiteral("PropertyChanged"), this,
                SLOT(onPropertyChanged(QString, QDBusVariant)));
    const QDBusMessage call =
        QDBusMessage::createMethodCall(OfonoService, path, SimManagerInterface, QStringLiteral("GetProperties"));
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, path](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<QVariantMap> reply = *finished;
        // A reply may come after the path has changed again: the one for A is ignored once the
        // path is B. A reply without the property gives an empty name.
        if (!reply.isError() && path == m_modemPath)
            setServiceProviderName(reply.value().value(NameProperty).toString());
    });
}

void QOfonoExtSimInfo::onPropertyChanged(const QString &name, const QDBusVariant &value)
{
    // The same signal reports the SIM manager's other properties too.
    if (name == NameProperty)
        setServiceProviderName(value.variant().toString());
}

void QOfonoExtSimInfo::setServiceProviderName(const QString &name)
{
    if (name == m_serviceProviderName)
        return;
    m_serviceProviderName = name;
    emit serviceProviderNameChanged(name);
}
