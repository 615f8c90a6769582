#pragma once

#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace Core {
class Intents;
}

/// The test-only control object of lw-harness: maps bus calls onto the runtime controller and writes
/// every signal and callback of the core as one JSON line to the events file.
class Harness : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "lw.Harness")
public:
    explicit Harness(const QString &eventsPath, QObject *parent = nullptr);

public slots:
    void StartApplication(const QString &applicationId, int startReason);
    int Terminate(const QString &instanceId, int stopReason);
    int TerminateAll(const QString &applicationId, int stopReason);
    int UpdateWindowStatus(const QString &instanceId, int active, int inactive, int hidden);
    void PreventLaunch(const QString &applicationId);
    void AllowLaunch(const QString &applicationId);
    void WaitForNotRunning(const QString &applicationId);
    int State(const QString &processId);
    QString ProcessIdForPid(int pid);
    /// Starts `taskId` running `arguments`; replies the code and writes the pid as an event.
    int StartTask(const QString &taskId, const QStringList &arguments, bool createIPCSocket);
    int TerminateTask(const QString &taskId, int stopReason);
    void LetClientRun(const QString &processId, int reason);
    bool IsUsingMultimedia(const QString &applicationId);
    bool MemoryMonitorRunning();
    /// Starts the application `runs` times, one after the other, terminating each instance once its
    /// program has written its start time (CLOCK_MONOTONIC nanoseconds) to the FIFO `startedPipe`;
    /// writes the microseconds from each call to that start as one event.
    void Bench(const QString &applicationId, int runs, const QString &startedPipe);
    /// Dispatches an intent as the front does for a caller with the given identity; the reply is the
    /// event "intent" carrying `tag`.
    void InvokeIntent(const QString &tag, const QString &intent, const QVariantMap &hints, const QJsonObject &data,
                      bool privileged, const QString &processId);
    /// Without an invoker, requests that reach a handler have no way to call it.
    void SetHandlerInvoker(bool installed);

private:
    void event(const QVariantMap &values);
    void benchStep(const QString &applicationId, int remaining, QVariantList micros);
    void benchEnd(const QVariantMap &values);
    /// The read end of the FIFO of the running Bench, or -1.
    int m_benchPipe = -1;
    QFile m_events;
    /// The pid of each started instance, for its start callback.
    QHash<QString, int> m_pids;
    Core::Intents *m_intents;
};
