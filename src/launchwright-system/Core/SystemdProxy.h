#pragma once

#include "Core/Error.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <functional>

class QDBusArgument;

namespace Core {

class SystemdProxyPrivate;

/// An asynchronous client of systemd's manager on the system bus: listings, unit files, reload, unit
/// jobs, and the property changes of the units it was asked to watch.
class SystemdProxy : public QObject {
    Q_OBJECT

public:
    /// One entry of systemd's unit listing (ssssssouso), as far as the task manager reads it.
    struct Unit {
        QString name;
        QString description;
        QString activeState;
        QString subState;
        QString objectPath;
        quint32 jobId = 0;
    };
    /// One entry of systemd's unit-file listing (ss).
    struct UnitFileStatus {
        QString path;
        QString state;
    };
    using UnitsCallback = std::function<void(const QList<Unit> &)>;
    using UnitFilesCallback = std::function<void(const QList<UnitFileStatus> &)>;
    using JobCallback = std::function<void(const QString &jobPath, const Error &error)>;

    explicit SystemdProxy(QObject *parent = nullptr);
    ~SystemdProxy() override;

    /// A failed listing answers an empty list.
    void listUnitsByPatterns(const QStringList &states, const QStringList &patterns, UnitsCallback callback);
    void listUnitFilesByPatterns(const QStringList &states, const QStringList &patterns, UnitFilesCallback callback);
    void enableUnitFiles(const QStringList &files, bool runtime, bool force);
    void disableUnitFiles(const QStringList &files, bool runtime);
    void reload();
    /// Watch the unit first, so that the changes its job makes are relayed; the callback runs once.
    void startUnit(const QString &name, const QString &mode, JobCallback callback);
    void stopUnit(const QString &name, const QString &mode, JobCallback callback);
    void watchUnit(const QString &name);

signals:
    void unitPropertiesChanged(const QString &unitName, const QVariantMap &properties);

private:
    SystemdProxyPrivate *const d;
};

} // namespace Core

Q_DECLARE_METATYPE(Core::SystemdProxy::Unit)
Q_DECLARE_METATYPE(Core::SystemdProxy::UnitFileStatus)

QDBusArgument &operator<<(QDBusArgument &argument, const Core::SystemdProxy::Unit &unit);
const QDBusArgument &operator>>(const QDBusArgument &argument, Core::SystemdProxy::Unit &unit);
QDBusArgument &operator<<(QDBusArgument &argument, const Core::SystemdProxy::UnitFileStatus &status);
const QDBusArgument &operator>>(const QDBusArgument &argument, Core::SystemdProxy::UnitFileStatus &status);
