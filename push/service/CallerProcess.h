#pragma once

#include <QString>
#include <caller/Identity.h>
#include <sys/types.h>

/// Who is behind a D-Bus call to the push daemon: its process, user, unique bus name and program,
/// from the identity the caller seam gave (the sandbox's word for a sandboxed caller, otherwise the
/// process as it was when the daemon first heard from its connection).
struct CallerProcess {
    /// The uid of a caller that could not be identified; never a real user's.
    static constexpr quint32 InvalidUid = quint32(-1);

    /// The caller of that identity, on the connection with the unique name `service`. A booster's
    /// application is named by its cgroup line; a script application by its script; a program
    /// replaced by an upgrade by its path. Unidentified when the identity has no facts.
    static CallerProcess of(const Caller::Identity &identity, const QString &service);
    /// A ready-made identity, for callers that have one already.
    CallerProcess(qint32 pid, quint32 uid, const QString &service, const QString &executable);

    /// True when both the user and the executable are known.
    bool isIdentified() const;
    /// The executable's last path component.
    QString executableName() const;
    /// A few words on who the caller is, for log lines.
    QString described() const;

    /// True when the caller runs as "root" or as "kestrane-mdm".
    static bool isPrivileged(const Caller::Identity &identity);

    qint32 pid = 0;
    quint32 uid = InvalidUid;
    QString service;
    QString executable;
    /// Why the caller is not identified, when it is not.
    QString refusal;

private:
    CallerProcess() = default;
};
