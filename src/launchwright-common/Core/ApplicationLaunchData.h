#pragma once

#include <QByteArray>
#include <QList>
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
    /// The application's own program, absolute: the start line's first word, or for a line that goes
    /// through the booster invoker or the sandbox wrapper, the first absolute path after the
    /// launcher's options. Empty when the line names none.
    QString program() const;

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

/// A start line trimmed and split at every single space: no shell, no quoting.
QList<QByteArray> splitExecLine(const QByteArray &line);
/// An absolute program path; a bare name is taken from "/usr/bin/".
QByteArray programPath(const QByteArray &argument);
/// Whether the first argument already starts the booster invoker or the sandbox wrapper.
bool isWrappedLauncher(const QByteArray &argument);

/// The value of a key in the first of the sandbox groups "X-Application", "X-Kestjail" and "Kestjail"
/// that gives a non-empty one.
QString sandboxValue(const MDesktopEntry &entry, const QString &key);

} // namespace Core
