#pragma once

#include <QString>

class MDesktopEntry;

namespace Core {

/// How an application is started: its command lines, its D-Bus activation, and its sandbox and
/// instance rules. The default stands for an application that is not registered.
class ApplicationLaunchData {
public:
    ApplicationLaunchData() = default;
    explicit ApplicationLaunchData(const MDesktopEntry &entry);

    /// True when the application can be called over D-Bus.
    bool hasDBusMethod() const { return !service.isEmpty() && !objectPath.isEmpty() && !method.isEmpty(); }

    QString exec;
    QString execDBus;
    QString service;
    QString objectPath;
    QString method;
    QString fixedArgs;
    QString dataDirectory;
    bool sandboxing = true;
    bool singleInstance = true;
    bool legacyMode = false;
};

/// The value of a key in the first of the sandbox groups "X-Application", "X-Kestjail" and "Kestjail"
/// that gives a non-empty one.
QString sandboxValue(const MDesktopEntry &entry, const QString &key);

} // namespace Core
