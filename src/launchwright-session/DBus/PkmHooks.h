#pragma once

#include "DBus/Context.h"

namespace DBus {

/// "ru.zyl.PKM.Hooks" on the session bus: the package manager's word that a package was removed.
class PkmHooks : public Context {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ru.zyl.PKM.Hooks")
public:
    explicit PkmHooks(QObject *parent = nullptr);

public slots:
    /// Drops the removed application's default-handler entries; only privileged callers may.
    void OnRemove(const QString &appId);
};

} // namespace DBus
