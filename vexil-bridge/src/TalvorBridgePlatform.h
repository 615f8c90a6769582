#pragma once

#include "DeviceSetup.h"
#include "LinuxBridgePlatform.h"
#include "TransportBudget.h"

#include <QDBusObjectPath>
#include <QJsonDocument>
#include <QJsonObject>
#include <caller/ProcessFacts.h>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

class LocalSocketServer;
class QDBusConnection;
class NetworkManager;
class QDBusMessage;
class QAScreenRecorder;

/// The device's platform: owns the socket on which in-application drivers connect, and points the
/// process's session bus at the logged-in user, following later logins.
class TalvorBridgePlatform : public LinuxBridgePlatform {
    Q_OBJECT
public:
    static constexpr const char *DriverSocket = "/usr/share/qt5/vexil-driver/socket";
    /// The largest release file read: real ones hold a few hundred bytes.
    static constexpr qsizetype MaxOsReleaseBytes = 64 * 1024;

    /// `budget` bounds the unfinished messages of the drivers' server together with those of the
    /// bridge's command server; without one the drivers' server has a budget of its own.
    explicit TalvorBridgePlatform(QObject *parent = nullptr, int forwardTimeoutMs = 30000,
                                  const QString &driverSocket = QString::fromLatin1(DriverSocket),
                                  const DeviceSetup &setup = DeviceSetup(),
                                  std::shared_ptr<TransportBudget> budget = {});

    /// The release file's assignments as members, or the one member "error" when it cannot be read.
    QJsonObject readOsRelease() const;

    /// Has the web engine start `program` unless the application runs already, then loads the engine
    /// library into its process; true once the application's driver has announced itself.
    bool lauchAppStandalone(ITransportClient *socket, const QString &program, const QStringList &arguments) override;
    /// The process of application `name`, or -1: one running a program of that name or, when the
    /// application's desktop file names a service executable, one whose command line holds "/" and
    /// the name but none of the launchers' words and not that executable. Zombies are passed over.
    static int findProcess(const QString &name, const QString &procRoot = QStringLiteral("/proc"),
                           const QString &applicationsDir = QStringLiteral("/usr/share/applications"));

public slots:
    /// Makes `userId`'s runtime directory and session bus the process's.
    void userNew(uint userId, const QDBusObjectPath &userPath);
    /// Starts a screen recording at scale 0.8: "started", or "error" with status 1.
    void startRecordingScreenCommand(ITransportClient *socket, const QVariant &arguments) override;
    /// Stops the recording and answers once the recorder is ready again: its file, or "error" with status 1.
    void stopRecordingScreenCommand(ITransportClient *socket, const QVariant &arguments) override;
    /// The generic status with the device's release information as "talvor".
    void getStatusCommand(ITransportClient *socket) override;
    /// Turns the display off; `seconds` is not used.
    void lockCommand(ITransportClient *socket, double seconds) override;
    /// Turns the display on, then switches the touch lock off.
    void unlockCommand(ITransportClient *socket) override;
    /// Whether the touch lock mode is "locked".
    void isLockedCommand(ITransportClient *socket) override;
    /// Installs the package file `appPath` through PackageKit; answers when the transaction ends.
    void installAppCommand(ITransportClient *socket, const QString &appPath) override;
    /// Removes the installed package `appName` through PackageKit; answers when the removal ends.
    void removeAppCommand(ITransportClient *socket, const QString &appName) override;
    /// Whether the RPM database holds a package named exactly `rpmName`; always status 0.
    void isAppInstalledCommand(ITransportClient *socket, const QString &rpmName) override;
    /// Switches offline mode, Wi-Fi and mobile data after the bits of `connectionType`.
    void setNetworkConnectionCommand(ITransportClient *socket, double connectionType) override;
    /// The bits of offline mode, or of the powered Wi-Fi and mobile data.
    void getNetworkConnectionCommand(ITransportClient *socket) override;
    /// Answers a pending password request of the system manager: `executableArg` is the password
    /// (empty cancels), `paramsArg` a list that may name the request's socket.
    void executeCommand_system_unlock(ITransportClient *socket, const QVariant &executableArg,
                                      const QVariant &paramsArg);

protected:
    /// Admits the driver only from inside the application's own process: the peer's process (the
    /// kernel's credentials of the connection, pinned when it was taken) still runs the program it
    /// ran then, and is the one that the bridge's launch started for the name or runs the program
    /// that the application's desktop file names; it runs as the peer's user, that user is the user
    /// of the seat's active session, and no process of the application runs as root (whose driver
    /// only root may be).
    QString refuseDriver(ITransportClient *socket, uid_t uid, const QString &appName) override;
    /// Root's driver, and that of the process that the bridge's launch started for the name.
    bool takesOver(ITransportClient *socket, uid_t uid, const QString &appName) override;
    /// Also unfit: the driver of a user other than root, once a process of the application runs as
    /// root.
    QString unfitDriver(ITransportClient *driver, const QString &appName) override;

private slots:
    void processDriverMessage(ITransportClient *client, const QByteArray &message, const QJsonDocument &document);
    /// Takes the user of the seat's active session anew from the login manager.
    void seatChanged();

private:
    /// A process that a launch started for an application, and when the launch found it.
    struct Launched {
        int pid = 0;
        std::chrono::nanoseconds foundAt{0};
    };

    /// Whether some process runs one of `programs` as root; asked again only once the event loop
    /// has run.
    bool runsAsRoot(const std::vector<std::string> &programs);
    bool scanForRoot(const std::vector<std::string> &programs) const;
    /// Whether `peer` of user `uid` is the process that a launch started for `appName`.
    bool launchedFor(const Caller::ProcessFacts &peer, uid_t uid, const QString &appName) const;
    /// `executable` and the program that the desktop file of `appName` names, those known.
    std::vector<std::string> programsOf(const std::string &executable, const QString &appName) const;
    Caller::ReadOptions procOptions() const;

    void followLoggedInUser();
    /// Whether the main thread of process `pid` has come to rest.
    bool isProcessReady(const QString &pid) const;
    /// The private connection `name` to the session bus that the environment names, made once and
    /// kept; tries for ten attempts at most, and may then return an unconnected one.
    QDBusConnection getSessionBus(const QString &name) const;
    /// Waits up to `ms` on the wait loop, which a driver's announcement ends early.
    void waitOnLoop(int ms);
    QAScreenRecorder *screenRecorder();
    /// The connection manager once it knows its technologies; null with a reply sent when it is
    /// not on the bus or knows none within the wait.
    NetworkManager *networkManager(ITransportClient *socket) const;
    /// Calls a method of the mode-control service's request object.
    QDBusMessage callMce(const QString &method, const QVariantList &arguments = {}) const;
    /// The socket of the first pending password request; empty with a reply sent when there is none.
    QString findPasswordSocket(ITransportClient *socket) const;

    LocalSocketServer *localServer;
    QAScreenRecorder *recorder = nullptr;
    const DeviceSetup setup;
    /// The user whose applications' drivers may announce themselves besides root's and the bridge's
    /// user's: the user of the seat's active session; none while the seat has none.
    std::optional<uint> sessionUser;
    QHash<QString, Launched> launched;
    /// What runsAsRoot found in this turn of the event loop, by the programs asked about.
    QHash<QString, bool> rootRuns;
};
