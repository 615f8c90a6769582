#pragma once

#include <QDBusConnection>
#include <QString>
#include <chrono>
#include <functional>
#include <sys/types.h>

class QDBusMessage;
class QObject;

/// Who is behind a D-Bus call to the push daemon: its process, user, unique bus name and executable,
/// as the sandbox reports them for the caller or, failing that, as the process file system shows them.
struct CallerProcess {
    /// The uid of a caller that could not be identified; never a real user's.
    static constexpr quint32 InvalidUid = quint32(-1);
    static constexpr const char *DefaultProcRoot = "/proc";
    /// How long a caller's connection has to answer "Identify"; a later answer counts as none.
    static constexpr std::chrono::milliseconds IdentifyTimeout{1000};

    /// Asks the sandbox's "Identify" on the caller's own connection without waiting for it, and hands
    /// `done` the caller identified from the answer, or from the process file system when there is
    /// none in `timeout`. Nothing runs when `context` goes first.
    static void identify(qint32 pid, const QString &service, const QDBusConnection &bus, QObject *context,
                         std::function<void(const CallerProcess &)> done,
                         const QString &procRoot = QString::fromLatin1(DefaultProcRoot),
                         std::chrono::milliseconds timeout = IdentifyTimeout);

    /// Identifies the caller from its answer to "Identify" (an error reply when it gave none): the
    /// answer is believed only when the bus daemon confirms its uid for `service` and the process
    /// file system below `procRoot` does not show that user's process running another executable;
    /// else the process file system tells.
    CallerProcess(qint32 pid, const QString &service, const QDBusMessage &identifyReply, const QDBusConnection &bus,
                  const QString &procRoot = QString::fromLatin1(DefaultProcRoot));
    /// A ready-made identity, for callers that have one already; its executable counts as seen.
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
    /// What the process file system shows the bus's process running (a booster's application by its
    /// cgroup line); empty when it shows nothing. Unlike `executable`, never the caller's own word.
    QString processExecutable;

private:
    /// The answer's uid and executable, when the answer is one and the bus confirms its uid.
    bool sandboxAnswer(const QDBusMessage &reply, const QDBusConnection &bus, quint32 &claimedUid,
                       QString &claimedExecutable) const;
    void identifyByProcFs(const QString &procRoot);
};
