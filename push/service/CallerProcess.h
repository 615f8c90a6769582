#pragma once

#include <QDBusConnection>
#include <QString>
#include <sys/types.h>

/// Who is behind a D-Bus call to the push daemon: its process, user, unique bus name and executable,
/// as the sandbox reports them for the caller or, failing that, as the process file system shows them.
struct CallerProcess {
    /// The uid of a caller that could not be identified; never a real user's.
    static constexpr quint32 InvalidUid = quint32(-1);
    static constexpr const char *DefaultProcRoot = "/proc";

    /// Identifies the caller at once: the sandbox's "Identify" on `bus`, believed only when its uid is
    /// the one the bus daemon reports for `service`, else the process file system below `procRoot`.
    CallerProcess(qint32 pid, const QString &service, const QDBusConnection &bus,
                  const QString &procRoot = QString::fromLatin1(DefaultProcRoot));
    /// A ready-made identity, for callers that have one already.
    CallerProcess(qint32 pid, quint32 uid, const QString &service, const QString &executable);

    /// True when both the user and the executable are known.
    bool isIdentified() const;
    /// The executable's last path component.
    QString executableName() const;

    /// True when the owner of the process's "/proc" folder is "root" or "kestrane-mdm".
    static bool isPrivilegedCaller(qint32 pid, const QString &procRoot = QString::fromLatin1(DefaultProcRoot));

    qint32 pid = 0;
    quint32 uid = InvalidUid;
    QString service;
    QString executable;

private:
    bool identifyBySandbox(const QDBusConnection &bus);
    void identifyByProcFs(const QString &procRoot);
};
