#pragma once

#include "childprocess.h"
#include "methodpelto.h"
#include "settingspelto.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QFileSystemWatcher>
#include <QLoggingCategory>
#include <QVariantMap>

#include <memory>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcPelto)

class MethodPeltoPrivate : public QObject {
    Q_OBJECT
public:
    using InputRequest = SettingsPelto::InputRequest;
    using ResultCode = SettingsPelto::ResultCode;

    explicit MethodPeltoPrivate(MethodPelto *q);
    ~MethodPeltoPrivate() override;

    // Authentication flow and the client's peer protocol.
    void makeAuth();
    bool connectToChild();
    bool handleChildSocket(const QString &directory);
    void checkPassword(const QString &password);
    void validateCert(const QString &certificate, const QString &pin);
    QStringList getCertList();
    void handleResult(const QString &word);
    void requestInput(InputRequest request, ResultCode code);
    // Ends every outstanding authentication call: its answer, when it comes, is dropped.
    void newAttempt() { ++generation; }

    // The client process.
    QStringList getLaunchArgs();
    bool prepareEnvironment();
    bool launchChild(uint forUid);
    void setChildUnavailable(bool teardown);

    // Shared files, session hooks and delayed deletion.
    void syncPolicy(const QString &path, bool force);
    // The client's count of the user's failed attempts; nothing when its file is refused.
    std::optional<int> getChildAttempts();
    void handleChildSharedDirectory(const QString &path);
    void handleHomeDirectory(const QString &path);
    void handleUserSessionStarted(uint sessionUid, bool flag);
    void handleUserSessionStopped(bool flag);
    void removeUserDataInternal(uint userUid, const QString &userName);

    QDBusConnection connection;
    std::unique_ptr<QDBusInterface> clientInterface;
    int state = 1;
    uint uid = 0;
    std::optional<QVariantMap> pendingParams;
    QFileSystemWatcher watcher;
    ChildProcess child;
    int launchesLeft = 11;
    bool certListRequestRunning = false;
    bool certListRequestPending = false;
    MethodPelto *q;
    // Raised by every new attempt, reset and loss of the client, so that a late answer of an earlier
    // attempt cannot decide the current one.
    quint64 generation = 0;
    // True while the client is being started, when a failed start is reported by launchChild itself.
    bool launching = false;

public Q_SLOTS:
    void onChildErrorOccurred(QProcess::ProcessError error);
    void onReadyStdout();
    void onReadyStderr();
    void onChildStateChanged(QProcess::ProcessState newState);
    void onChildFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void handleChildDirectoryChanged(const QString &path);
    void handleChildFileChanged(const QString &path);

private:
    void startCall(const QString &method, const QVariantList &arguments);
};
