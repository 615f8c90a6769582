/*
 * Combines the status of several Geoclue providers on the session bus into one state. Providers
 * come from the installed .provider files; those already running are asked once, and later changes
 * arrive as StatusChanged signals. Both ways store a number under the provider's unique bus name
 * in m_providerStatus, and updateState() works out the state from that map. When a name leaves the
 * bus its entry goes too, so a provider that has quit cannot keep the state up.
 */
#include "LocationStatus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QSettings>

namespace {

const QString ProviderDirectory = QStringLiteral("/usr/share/geoclue-providers");
const QString GeoclueInterface = QStringLiteral("org.freedesktop.Geoclue");
constexpr int StatusAcquiring = 2;
constexpr int StatusAvailable = 3;

// Unwraps a D-Bus value in up to two steps: first the variant, then the raw argument. Whatever is
// not a number becomes 0, which updateState() ignores.
int toInt(QVariant value)
{
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        // The signature is checked before extraction, because reading an int from an argument of
        // another type would not give a usable value.
        if (argument.currentSignature() != QLatin1String("i"))
            return 0;
        int status = 0;
        argument >> status;
        return status;
    }
    bool ok = false;
    const int status = value.toInt(&ok);
    return ok ? status : 0;
}

} // namespace

LocationStatus::LocationStatus(QObject *parent)
    : QObject(parent)
    , m_watcher(new QDBusServiceWatcher(QString(), QDBusConnection::sessionBus(),
                                        QDBusServiceWatcher::WatchForUnregistration, this))
{
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &LocationStatus::serviceUnregistered);
    askProviders();
    // Empty service and path match any sender, so providers that start later are heard as well.
    // This overload takes the slot by its signature text, so a changed parameter type has to be
    // changed here too.
    QDBusConnection::sessionBus().connect(QString(), QString(), GeoclueInterface, QStringLiteral("StatusChanged"), this,
                                          SLOT(positionProviderStatusChanged(int)));
}

QString LocationStatus::path() const
{
    return QStringLiteral("system_settings/connectivity/gps_and_location/enable_location");
}

void LocationStatus::askProviders()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a connection bus.interface() is null, and the next line would dereference it.
    if (!bus.isConnected())
        return;
    const QStringList running = bus.interface()->registeredServiceNames().value();
    const QDir directory(ProviderDirectory);
    const auto files = directory.entryInfoList({QStringLiteral("*.provider")}, QDir::Files | QDir::Readable);
    for (const QFileInfo &file : files) {
        QSettings provider(file.filePath(), QSettings::IniFormat);
        provider.beginGroup(QStringLiteral("Geoclue Provider"));
        const QString service = provider.value(QStringLiteral("Service")).toString();
        // Skipping services that are not running keeps the query from starting a provider.
        if (service.isEmpty() || !running.contains(service))
            continue;
        // Replies and signals carry the provider's unique name; watching that name ties the
        // provider's entry to its presence on the bus.
        const QString owner = bus.interface()->serviceOwner(service).value();
        // The provider may have quit between the listing of names and this lookup.
        if (owner.isEmpty())
            continue;
        watch(owner);
        const auto ask = QDBusMessage::createMethodCall(owner, provider.value(QStringLiteral("Path")).toString(),
                                                        GeoclueInterface, QStringLiteral("GetStatus"));
        // Asynchronous, so a slow provider does not hold up the constructor; -1 selects the
        // default timeout.
        auto *call = new QDBusPendingCallWatcher(bus.asyncCall(ask, -1), this);
        connect(call, &QDBusPendingCallWatcher::finished, this, &LocationStatus::providerGetStatusFinished);
    }
}

void LocationStatus::watch(const QString &uniqueName)
{
    if (!m_watcher->watchedServices().contains(uniqueName))
        m_watcher->addWatchedService(uniqueName);
}

void LocationStatus::positionProviderStatusChanged(int status)
{
    // message() is valid just while a slot is being called from D-Bus, so this slot cannot be
    // called directly.
    const QString sender = message().service();
    watch(sender);
    m_providerStatus.insert(sender, status);
    updateState();
}

void LocationStatus::providerGetStatusFinished(QDBusPendingCallWatcher *watcher)
{
    const QDBusMessage reply = watcher->reply();
    // A provider that answers with an error loses its entry, while a reply without arguments is
    // stored as 0.
    if (reply.type() == QDBusMessage::ErrorMessage)
        m_providerStatus.remove(reply.service());
    else
        m_providerStatus.insert(reply.service(),
                                reply.arguments().isEmpty() ? 0 : toInt(reply.arguments().constFirst()));
    // Deleted later because the watcher is still emitting the signal that led here.
    watcher->deleteLater();
    updateState();
}

void LocationStatus::serviceUnregistered(const QString &service)
{
    // Unique names are not given out again while the bus runs, so the watch has no further use.
    m_watcher->removeWatchedService(service);
    m_providerStatus.remove(service);
    updateState();
}

void LocationStatus::updateState()
{
    // The result does not depend on the order of the map: 2 then 3 goes Off, Acquiring,
    // PartialFix, and 3 then 2 goes Off, Fix, PartialFix. Once reached, PartialFix stays. Other
    // numbers change nothing, so an empty map or one with just zeros gives Off.
    State combined = Off;
    for (const int status : qAsConst(m_providerStatus)) {
        if (status == StatusAcquiring)
            combined = combined == Off ? Acquiring : combined == Fix ? PartialFix : combined;
        else if (status == StatusAvailable)
            combined = combined == Off ? Fix : combined == Acquiring ? PartialFix : combined;
    }
    if (combined == m_state)
        return;
    // Both answers are taken before m_state changes, so that the comparisons below can tell
    // whether they differ. Moving from one state to another may leave either of them as it was.
    const bool wasEnabled = enabled();
    const bool wasConnected = connected();
    m_state = combined;
    emit stateChanged();
    if (enabled() != wasEnabled)
        emit enabledChanged();
    if (connected() != wasConnected)
        emit connectedChanged();
}
