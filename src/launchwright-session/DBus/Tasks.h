#pragma once

#include "DBus/Context.h"

#include <QJsonObject>
#include <QStringList>
#include <QVariantMap>

namespace DBus {

/// "ru.zyl.Launchwright.Tasks1": an application lists, starts and stops its own background tasks and
/// is told of their starts and ends by a signal addressed to its first instance. Creating it starts the
/// task manager.
class Tasks : public Context {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ru.zyl.Launchwright.Tasks1")
public:
    explicit Tasks(QObject *parent = nullptr);

public slots:
    /// {"State": a(sua{sv})}, one entry per declared task of the caller's application; registers the
    /// caller for StateChanged.
    QVariantMap GetAll();
    void Start(const QString &fullTaskId, const QStringList &params, const QJsonObject &hints);
    void Stop(const QString &fullTaskId, bool mustDisable);
};

} // namespace DBus
