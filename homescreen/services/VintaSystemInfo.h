#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

class GlimmarkCompositorWindow;
class LauncherItem;
class QQuickItem;

/// Ties the compositor's windows to processes and launcher items: matches process command lines
/// against Exec lines, names a process's desktop entry and sets a window process's out-of-memory score.
class VintaSystemInfo : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /// Of `pids` (a list, one id, or nothing for every process), the one whose command line matches
    /// `cmd` best; -1 when none does (a single id must score more than 3).
    Q_INVOKABLE int matchingPidForCommand(const QVariant &pids, const QString &cmd, bool ignoreInvoker) const;
    /// Writes `score` as the window process's out-of-memory score, unless it is below -50 now.
    Q_INVOKABLE void adjustOOMScore(int score, QObject *window) const;
    Q_INVOKABLE QString desktopNameForPid(int pid) const;
    Q_INVOKABLE QString desktopFileNameForPid(int pid) const;
    Q_INVOKABLE bool isWindowForLauncherItem(GlimmarkCompositorWindow *window, LauncherItem *item) const;
    Q_INVOKABLE bool itemAcceptsInputMethod(QQuickItem *item) const;

    /// The arguments of a process longer than two characters; empty when they cannot be read.
    static QStringList commandLine(int pid);
    /// How well the process's command line matches `command`: the summed length of the command's
    /// words found among its arguments; -1 for no command line, or for a launcher word with
    /// `ignoreInvoker`.
    static int matchCommand(int pid, const QString &command, bool ignoreInvoker);
};
