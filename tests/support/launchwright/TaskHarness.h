#pragma once

#include <QObject>
#include <QStringList>

/// The test-only control of the task manager in lw-harness: starts and stops tasks for a caller that
/// a test names, and posts notification progress as that caller.
class TaskHarness : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "lw.Harness.Tasks")
public:
    explicit TaskHarness(QObject *parent = nullptr);

public slots:
    /// `hintsJson` is a JSON object, read as the front reads a{sv} hints.
    int StartBackgroundTask(const QString &taskId, const QStringList &params, const QString &hintsJson,
                            bool privileged, const QString &processId, QString &message);
    int StopBackgroundTask(const QString &taskId, bool mustDisable, bool privileged, const QString &processId,
                           QString &message);
    void PostProgress(double progress, const QString &processId);
};
