#pragma once

#include "LinuxBridgePlatform.h"

#include <QDBusObjectPath>

class LocalSocketServer;
class QAScreenRecorder;

/// The device's platform: owns the socket on which in-application drivers connect, and points the
/// process's session bus at the logged-in user, following later logins.
class TalvorBridgePlatform : public LinuxBridgePlatform {
    Q_OBJECT
public:
    static constexpr const char *DriverSocket = "/usr/share/qt5/vexil-driver/socket";

    explicit TalvorBridgePlatform(QObject *parent = nullptr, int forwardTimeoutMs = 30000,
                                  const QString &driverSocket = QString::fromLatin1(DriverSocket));

public slots:
    /// Makes `userId`'s runtime directory and session bus the process's.
    void userNew(uint userId, const QDBusObjectPath &userPath);
    /// Starts a screen recording at scale 0.8: "started", or "error" with status 1.
    void startRecordingScreenCommand(ITransportClient *socket, const QVariant &arguments) override;
    /// Stops the recording and answers once the recorder is ready again: its file, or "error" with status 1.
    void stopRecordingScreenCommand(ITransportClient *socket, const QVariant &arguments) override;

private slots:
    void processDriverMessage(ITransportClient *client, const QByteArray &message);

private:
    void followLoggedInUser();
    QAScreenRecorder *screenRecorder();

    LocalSocketServer *localServer;
    QAScreenRecorder *recorder = nullptr;
};
