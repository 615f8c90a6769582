#pragma once

#include <QByteArray>
#include <QString>

/// What the bridge reads of an application's desktop file "<applications>/<name>.desktop": the
/// file is named after a name that outside input gives, so it is read only for an application id,
/// only when it is a regular file, and only up to a bound.
class DesktopEntry {
public:
    /// Real desktop files hold a few kilobytes.
    static constexpr qsizetype MaxBytes = 64 * 1024;

    /// The desktop file of `name` in `applicationsDir`; an empty entry when `name` is no
    /// application id or the file cannot be read whole.
    DesktopEntry(const QString &applicationsDir, const QString &name);

    bool isEmpty() const { return m_text.isEmpty(); }
    /// The service executables that the file names ("X-Service-Exec" lines), joined by blanks.
    QString serviceExecutable() const;
    /// The program that its Exec line runs: past the booster invoker or the sandbox wrapper, the
    /// first absolute path; a bare name is taken from /usr/bin. Empty when it names none.
    QString program() const;

private:
    QString m_text;
};
