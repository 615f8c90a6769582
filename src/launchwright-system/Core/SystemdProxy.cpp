#include "Core/SystemdProxy.h"
#include "Core/SystemdProxyPrivate.h"

#include "Core/DBusCallError.h"
#include "Core/ObjectPathElement.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

QDBusArgument &operator<<(QDBusArgument &argument, const Core::SystemdProxy::Unit &unit)
{
    argument.beginStructure();
    argument << unit.name << unit.description << QString() << unit.activeState << unit.subState << QString()
             << QDBusObjectPath(unit.objectPath.isEmpty() ? QStringLiteral("/") : unit.objectPath) << unit.jobId
             << QString() << QDBusObjectPath(QStringLiteral("/"));
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Core::SystemdProxy::Unit &unit)
{
    QString loadState, followed, jobType;
    QDBusObjectPath objectPath, jobPath;
    argument.beginStructure();
    argument >> unit.name >> unit.description >> loadState >> unit.activeState >> unit.subState >> followed >>
        objectPath >> unit.jobId >> jobType >> jobPath;
    argument.endStructure();
    unit.objectPath = objectPath.path();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const Core::SystemdProxy::UnitFileStatus &status)
{
    argument.beginStructure();
    argument << status.path << status.state;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Core::SystemdProxy::UnitFileStatus &status)
{
    argument.beginStructure();
    argument >> status.path >> status.state;
    argument.endStructure();
    return argument;
}

namespace Core {
namespace {

const QString Service = QStringLiteral("org.freedesktop.systemd1");
const QString ManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString ManagerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");

void registerSystemdTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<SystemdProxy::Unit>("Core::SystemdProxy::Unit");
        qRegisterMetaType<QList<SystemdProxy::Unit>>("QList<Core::SystemdProxy::Unit>");
        qRegisterMetaType<SystemdProxy::UnitFileStatus>("Core::SystemdProxy::UnitFileStatus");
        qRegisterMetaType<QList<SystemdProxy::UnitFileStatus>>("QList<Core::SystemdProxy::UnitFileStatus>");
        qDBusRegisterMetaType<SystemdProxy::Unit>();
        qDBusRegisterMetaType<QList<SystemdProxy::Unit>>();
        qDBusRegisterMetaType<SystemdProxy::UnitFileStatus>();
        qDBusRegisterMetaType<QList<SystemdProxy::UnitFileStatus>>();
        return true;
    }();
    Q_UNUSED(registered)
}

} // namespace

SystemdProxyPrivate::SystemdProxyPrivate(SystemdProxy *q)
    : QDBusAbstractInterface(Service, ManagerPath, ManagerInterface.toLatin1().constData(),
                             QDBusConnection::systemBus(), nullptr)
    , q(q)
{
    registerSystemdTypes();
    asyncCall(QStringLiteral("Subscribe"));
}

template <typename Record>
void SystemdProxyPrivate::list(const QString &method, const QStringList &states, const QStringList &patterns,
                               std::function<void(const QList<Record> &)> callback)
{
    auto *watcher = new QDBusPendingCallWatcher(asyncCall(method, states, patterns), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [callback](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusMessage reply = finished->reply();
        QList<Record> records;
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            const QVariant first = reply.arguments().constFirst();
            if (first.canConvert<QDBusArgument>()) {
                const QDBusArgument array = first.value<QDBusArgument>();
                if (array.currentType() == QDBusArgument::ArrayType)
                    array >> records;
            }
        }
        callback(records);
    });
}

void SystemdProxyPrivate::callUnitJob(const QString &method, const QString &name, const QString &mode,
                                      SystemdProxy::JobCallback callback)
{
    watchUnit(name);
    auto *watcher = new QDBusPendingCallWatcher(asyncCall(method, name, mode), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [callback](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *finished;
        if (reply.isError())
            callback(QString(), errorFromDBus(reply.error()));
        else
            callback(reply.value().path(), Error());
    });
}

void SystemdProxyPrivate::watchUnit(const QString &name)
{
    if (watchedUnits.contains(name))
        return;
    connection().connect(Service, unitObjectPath(name), QStringLiteral("org.freedesktop.DBus.Properties"),
                         QStringLiteral("PropertiesChanged"), QStringLiteral("sa{sv}as"), this,
                         SLOT(onUnitPropertiesChanged(QDBusMessage)));
    watchedUnits.append(name);
}

QString SystemdProxyPrivate::unitObjectPath(const QString &name)
{
    return QStringLiteral("/org/freedesktop/systemd1/unit/") + escapeObjectPathElement(name);
}

void SystemdProxyPrivate::onUnitPropertiesChanged(const QDBusMessage &message)
{
    const QString path = message.path();
    const auto unit = std::find_if(watchedUnits.cbegin(), watchedUnits.cend(),
                                   [&](const QString &name) { return unitObjectPath(name) == path; });
    if (unit == watchedUnits.cend() || message.arguments().size() < 2)
        return;
    QVariantMap changed;
    message.arguments().at(1).value<QDBusArgument>() >> changed;
    for (auto it = changed.begin(); it != changed.end(); ++it) {
        if (it.value().userType() == qMetaTypeId<QDBusVariant>())
            it.value() = it.value().value<QDBusVariant>().variant();
    }
    emit q->unitPropertiesChanged(*unit, changed);
}

SystemdProxy::SystemdProxy(QObject *parent)
    : QObject(parent)
    , d(new SystemdProxyPrivate(this))
{
}

SystemdProxy::~SystemdProxy()
{
    delete d;
}

void SystemdProxy::listUnitsByPatterns(const QStringList &states, const QStringList &patterns, UnitsCallback callback)
{
    d->list<Unit>(QStringLiteral("ListUnitsByPatterns"), states, patterns, std::move(callback));
}

void SystemdProxy::listUnitFilesByPatterns(const QStringList &states, const QStringList &patterns,
                                           UnitFilesCallback callback)
{
    d->list<UnitFileStatus>(QStringLiteral("ListUnitFilesByPatterns"), states, patterns, std::move(callback));
}

void SystemdProxy::enableUnitFiles(const QStringList &files, bool runtime, bool force)
{
    d->asyncCall(QStringLiteral("EnableUnitFiles"), files, runtime, force);
}

void SystemdProxy::disableUnitFiles(const QStringList &files, bool runtime)
{
    d->asyncCall(QStringLiteral("DisableUnitFiles"), files, runtime);
}

void SystemdProxy::reload()
{
    d->asyncCall(QStringLiteral("Reload"));
}

void SystemdProxy::startUnit(const QString &name, const QString &mode, JobCallback callback)
{
    d->callUnitJob(QStringLiteral("StartUnit"), name, mode, std::move(callback));
}

void SystemdProxy::stopUnit(const QString &name, const QString &mode, JobCallback callback)
{
    d->callUnitJob(QStringLiteral("StopUnit"), name, mode, std::move(callback));
}

void SystemdProxy::watchUnit(const QString &name)
{
    d->watchUnit(name);
}

} // namespace Core
