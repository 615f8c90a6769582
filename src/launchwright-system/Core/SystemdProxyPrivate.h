#pragma once

#include "Core/SystemdProxy.h"

#include <QDBusAbstractInterface>
#include <QDBusMessage>

namespace Core {

class SystemdProxyPrivate : public QDBusAbstractInterface {
    Q_OBJECT

public:
    explicit SystemdProxyPrivate(SystemdProxy *q);

    template <typename Record>
    void list(const QString &method, const QStringList &states, const QStringList &patterns,
              std::function<void(const QList<Record> &)> callback);
    void callUnitJob(const QString &method, const QString &name, const QString &mode,
                     SystemdProxy::JobCallback callback);
    void watchUnit(const QString &name);
    static QString unitObjectPath(const QString &name);

    SystemdProxy *const q;
    QStringList watchedUnits;

public slots:
    void onUnitPropertiesChanged(const QDBusMessage &message);
};

} // namespace Core
