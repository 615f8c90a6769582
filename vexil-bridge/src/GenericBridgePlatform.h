#pragma once

#include "IBridgePlatform.h"
#include "TransportBudget.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QVariantMap>
#include <string>

class QABridge;
class QEventLoop;

/// The commands that need no particular device: the registry of applications and their drivers,
/// forwarding to drivers, files and the clock; the rest are answered without doing anything.
/// Launching is left to the subclasses.
class GenericBridgePlatform : public IBridgePlatform {
    Q_OBJECT
public:
    /// The largest file that pullFile sends: its Base64 text fills the largest message that a tool
    /// may send (TransportLimits::messageBytes), so that what can be pushed can be pulled back.
    static constexpr qsizetype MaxPulledFileBytes = TransportLimits{}.messageBytes / 4 * 3;

    /// `forwardTimeoutMs` is how long a forwarded command waits for its driver's reply.
    explicit GenericBridgePlatform(QObject *parent = nullptr, int forwardTimeoutMs = 30000);
    ~GenericBridgePlatform() override;

    /// Takes the announcement of an application id only from root, the bridge's own user or a
    /// driver that `refuseDriver` admits, and only on an open connection. A name's driver that is
    /// still fit (`unfitDriver`) is replaced only by one that `takesOver`; refusals are logged and
    /// close the connection.
    void appConnect(ITransportClient *socket, const QString &appName) override;
    void appReply(ITransportClient *socket, const QByteArray &cmd) override;
    void removeClient(ITransportClient *socket) override;

    virtual bool lauchAppPlatform(ITransportClient *socket) = 0;
    virtual bool lauchAppStandalone(ITransportClient *socket, const QString &program, const QStringList &arguments) = 0;

    /// Answers a command: {"status": status, "value": value} as compact JSON, then flushed.
    static void socketReply(ITransportClient *socket, const QVariant &value, int status = 0);
    /// As socketReply, for a value that carries what the device hands the tool (a program's output):
    /// its log line gives the size only.
    static void socketReplyOfContent(ITransportClient *socket, const QVariant &value, int status = 0);
    /// The command text of `action` with `params` for a driver.
    static QByteArray actionMessage(const QString &action, const QVariant &params);

public slots:
    void initializeCommand(ITransportClient *socket, const QString &appName) override;
    void appConnectCommand(ITransportClient *socket) override;
    void appDisconnectCommand(ITransportClient *socket, bool autoLaunch) override;
    void startActivityCommand(ITransportClient *socket, const QString &appName, const QVariantList &params) override;
    void installAppCommand(ITransportClient *socket, const QString &appPath) override;
    void activateAppCommand(ITransportClient *socket, const QString &appId) override;
    void terminateAppCommand(ITransportClient *socket, const QString &appId) override;
    void removeAppCommand(ITransportClient *socket, const QString &appName) override;
    void isAppInstalledCommand(ITransportClient *socket, const QString &rpmName) override;
    void queryAppStateCommand(ITransportClient *socket, const QString &appName) override;
    void pushFileCommand(ITransportClient *socket, const QString &path, const QString &data) override;
    void pullFileCommand(ITransportClient *socket, const QString &path) override;
    void lockCommand(ITransportClient *socket, double seconds) override;
    void unlockCommand(ITransportClient *socket) override;
    void isLockedCommand(ITransportClient *socket) override;
    void launchAppCommand(ITransportClient *socket) override;
    void closeAppCommand(ITransportClient *socket) override;
    void getCurrentContextCommand(ITransportClient *socket) override;
    void getDeviceTimeCommand(ITransportClient *socket, const QString &dateFormat = QString()) override;
    void setNetworkConnectionCommand(ITransportClient *socket, double connectionType) override;
    void getNetworkConnectionCommand(ITransportClient *socket) override;
    void resetCommand(ITransportClient *socket) override;
    void mobileShakeCommand(ITransportClient *socket) override;
    void getSettingsCommand(ITransportClient *socket) override;
    void getContextsCommand(ITransportClient *socket) override;
    void getCurrentPackageCommand(ITransportClient *socket) override;
    void toggleLocationServicesCommand(ITransportClient *socket) override;
    void openNotificationsCommand(ITransportClient *socket) override;
    void getGeoLocationCommand(ITransportClient *socket) override;
    void getLogTypesCommand(ITransportClient *socket) override;
    void getLogCommand(ITransportClient *socket, const QString &type) override;
    void setGeoLocationCommand(ITransportClient *socket, const QVariant &location) override;
    void startRecordingScreenCommand(ITransportClient *socket, const QVariant &arguments) override;
    void stopRecordingScreenCommand(ITransportClient *socket, const QVariant &arguments) override;
    void executeCommand(ITransportClient *socket, const QString &command, const QVariant &paramsArg) override;
    void executeAsyncCommand(ITransportClient *socket, const QString &command, const QVariant &paramsArg) override;
    void getTimeoutsCommand(ITransportClient *socket) override;
    void getStatusCommand(ITransportClient *socket) override;

    /// Runs the program `executableArg` with the texts of `paramsArg` as its arguments; replies its
    /// standard output with its exit code as the status.
    void executeCommand_system_shell(ITransportClient *socket, const QVariant &executableArg,
                                     const QVariant &paramsArg);
    /// As executeCommand_system_shell; replies "stdout", "stderr" and "exitcode" with status 0.
    void executeCommand_system_shellIncludeStderr(ITransportClient *socket, const QVariant &executableArg,
                                                  const QVariant &paramsArg);
    /// Launches the client's application from its known executable path.
    void executeCommand_system_launchAppOutOfJail(ITransportClient *socket);
    /// Dispatches "mobile:<name>" with its options as the command <name>.
    void handleMobileCommand(ITransportClient *socket, const QString &fullCmd, const QVariant &paramsArg);

    /// Forwards to the client's own application; every action that no slot takes comes here.
    void forwardToApp(ITransportClient *socket, const QByteArray &data);
    /// Forwards to application `appName` and relays its driver's reply to the client.
    void forwardToApp(ITransportClient *socket, const QString &appName, const QByteArray &data);
    void forwardToApp(ITransportClient *socket, const QString &action, const QVariant &params);
    /// Sends `data` to the driver of `appName` and waits for its reply; the default reply
    /// {"status":1,"value":""} when none comes.
    QByteArray sendToAppSocket(const QString &appName, const QByteArray &data);

    /// Asks the client's application and returns the "value" of its reply as text.
    QString queryEngineInfo(ITransportClient *socket, const QString &command, const QStringList &args);

protected:
    /// Why the driver on `socket` of user `uid` (neither root nor the bridge's user) may not drive
    /// application `appName`; empty when it may. The desktop platform starts its applications as
    /// the bridge's own user and admits no others.
    virtual QString refuseDriver(ITransportClient *socket, uid_t uid, const QString &appName);
    /// Whether the admitted driver on `socket` of user `uid` replaces a fit driver of `appName`:
    /// root's does.
    virtual bool takesOver(ITransportClient *socket, uid_t uid, const QString &appName);
    /// Why the driver on `driver` may no longer drive `appName`; empty when it may. Its process must
    /// still run the program it ran when it was admitted.
    virtual QString unfitDriver(ITransportClient *driver, const QString &appName);
    /// The driver of `appName`, asked before each command goes to it: one that `unfitDriver` finds
    /// unfit is dropped (logged and closed), and null returned, as for a name without a live driver.
    ITransportClient *confirmedDriver(const QString &appName);
    /// The program that the process of `driver` ran when it was admitted; empty when not known.
    std::string driverProgram(ITransportClient *driver) const;
    /// Whether a process whose command line matches `name` runs in prestart mode.
    bool isPrestartRunning(const QString &name);
    /// Keeps a prestarted instance that is ready, else closes it and launches afresh.
    void finalizePrestart(ITransportClient *socket);

    QHash<ITransportClient *, QString> appNames;
    QHash<QString, ITransportClient *> appSockets;
    QHash<ITransportClient *, QString> appPaths;
    QHash<ITransportClient *, QStringList> appArguments;
    QEventLoop *waitLoop;
    QABridge *bridge = nullptr;
    QString launchError;

private:
    struct PendingForward;

    /// Runs a "system:" route's slot by name; answers only when there is none that fits.
    void execute(ITransportClient *socket, const QString &method, const QVariantList &params);
    /// Runs a program to its end, for 30 s at most; "exitcode" is -1 when it did not start or was
    /// killed.
    QVariantMap executeCommand_system_shellGeneric(const QVariant &executableArg, const QVariant &paramsArg);
    void executeScript(ITransportClient *socket, const QString &command, const QVariant &paramsArg);
    /// The name has a driver connection that is present and not null, and still fit: one that is
    /// no longer goes first.
    bool isActive(const QString &appName);
    void takeReply(ITransportClient *client, const QString &appName, const QByteArray &data);
    void replyEmpty(ITransportClient *socket);

    const int m_forwardTimeoutMs;
    /// Forwards waiting for a reply, oldest first.
    QList<PendingForward *> m_forwards;
    /// What each driver's process ran when it was admitted, where the connection tells its process.
    QHash<ITransportClient *, std::string> m_driverPrograms;
};
