#pragma once

#include "DBus/Context.h"

namespace DBus {

/// "ru.zyl.Launchwright.SystemControl1" on the system bus: holds an application still while its
/// package changes.
class SystemControl : public Context {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ru.zyl.Launchwright.SystemControl1")
public:
    explicit SystemControl(QObject *parent = nullptr);

public slots:
    void PreventLaunch(const QString &appId);
    /// Replies once no process of the application runs; there is no time limit on this side.
    void WaitForNotRunning(const QString &appId);
    void Terminate(const QString &appId);
    void AllowLaunch(const QString &appId);
};

} // namespace DBus
