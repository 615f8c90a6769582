/*
 * Declares the platform side of the bridge as an abstract QObject whose commands can be called by
 * name. Because the commands are slots, invokeByName finds them in the meta-object by their exact
 * spelling and passes the client first; the three hooks before them are plain virtual functions,
 * which that lookup does not see. The slots return nothing, so a successful call says only that
 * the slot ran, not that the command worked.
 */
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

class ITransportClient;

/// What the bridge asks of a platform: the commands of test tools, each a slot named after its
/// action followed by "Command" and taking the client first, and the hooks of the connections of
/// in-application drivers. The platform answers every command itself.
class IBridgePlatform : public QObject {
    Q_OBJECT
public:
    // The values are bits: NetworkConnectionAll is 6 because it joins wifi (2) and data (4), and
    // it leaves out the airplane bit (1).
    enum NetworkConnection {
        NetworkConnectionNone = 0,
        NetworkConnectionAirplane = 1,
        NetworkConnectionWifi = 2,
        NetworkConnectionData = 4,
        NetworkConnectionAll = 6,
    };
    Q_ENUM(NetworkConnection)

    using QObject::QObject;
    ~IBridgePlatform() override = default;

    /// An in-application driver announced its application on this connection.
    virtual void appConnect(ITransportClient *socket, const QString &appName) = 0;
    /// A driver's reply to a forwarded command.
    virtual void appReply(ITransportClient *socket, const QByteArray &cmd) = 0;
    /// The connection is gone.
    virtual void removeClient(ITransportClient *socket) = 0;

public slots:
    // Renaming a slot or changing its parameter types does not break the build of a caller that
    // passes the name as text; the call by name then fails at run time. As the slots are virtual,
    // an entry found in this class still runs the override.
    virtual void initializeCommand(ITransportClient *socket, const QString &appName) = 0;
    virtual void appConnectCommand(ITransportClient *socket) = 0;
    virtual void appDisconnectCommand(ITransportClient *socket, bool autoLaunch) = 0;
    virtual void startActivityCommand(ITransportClient *socket, const QString &appName, const QVariantList &params) = 0;
    virtual void installAppCommand(ITransportClient *socket, const QString &appPath) = 0;
    virtual void activateAppCommand(ITransportClient *socket, const QString &appId) = 0;
    virtual void terminateAppCommand(ITransportClient *socket, const QString &appId) = 0;
    virtual void removeAppCommand(ITransportClient *socket, const QString &appName) = 0;
    virtual void isAppInstalledCommand(ITransportClient *socket, const QString &rpmName) = 0;
    virtual void queryAppStateCommand(ITransportClient *socket, const QString &appName) = 0;
    virtual void pushFileCommand(ITransportClient *socket, const QString &path, const QString &data) = 0;
    virtual void pullFileCommand(ITransportClient *socket, const QString &path) = 0;
    // A call by name converts nothing: the QVariant for `seconds` must hold a double, since one
    // that holds a QString matches no slot.
    virtual void lockCommand(ITransportClient *socket, double seconds) = 0;
    virtual void unlockCommand(ITransportClient *socket) = 0;
    virtual void isLockedCommand(ITransportClient *socket) = 0;
    virtual void launchAppCommand(ITransportClient *socket) = 0;
    virtual void closeAppCommand(ITransportClient *socket) = 0;
    virtual void getCurrentContextCommand(ITransportClient *socket) = 0;
    // For the default argument moc also generates a form without `dateFormat`, so a call by name
    // with the client alone, or with a null format, still finds a match.
    virtual void getDeviceTimeCommand(ITransportClient *socket, const QString &dateFormat = QString()) = 0;
    virtual void setNetworkConnectionCommand(ITransportClient *socket, double connectionType) = 0;
    virtual void getNetworkConnectionCommand(ITransportClient *socket) = 0;
    virtual void resetCommand(ITransportClient *socket) = 0;
    virtual void mobileShakeCommand(ITransportClient *socket) = 0;
    virtual void getSettingsCommand(ITransportClient *socket) = 0;
    virtual void getContextsCommand(ITransportClient *socket) = 0;
    virtual void getCurrentPackageCommand(ITransportClient *socket) = 0;
    virtual void toggleLocationServicesCommand(ITransportClient *socket) = 0;
    virtual void openNotificationsCommand(ITransportClient *socket) = 0;
    virtual void getGeoLocationCommand(ITransportClient *socket) = 0;
    virtual void getLogTypesCommand(ITransportClient *socket) = 0;
    virtual void getLogCommand(ITransportClient *socket, const QString &type) = 0;
    virtual void setGeoLocationCommand(ITransportClient *socket, const QVariant &location) = 0;
    virtual void startRecordingScreenCommand(ITransportClient *socket, const QVariant &arguments) = 0;
    virtual void stopRecordingScreenCommand(ITransportClient *socket, const QVariant &arguments) = 0;
    // A null `paramsArg` is still handed over, being a QVariant, but a null `command` ends the
    // list after the client, and no slot of this name takes the client alone.
    virtual void executeCommand(ITransportClient *socket, const QString &command, const QVariant &paramsArg) = 0;
    virtual void executeAsyncCommand(ITransportClient *socket, const QString &command, const QVariant &paramsArg) = 0;
    virtual void getTimeoutsCommand(ITransportClient *socket) = 0;
    virtual void getStatusCommand(ITransportClient *socket) = 0;

signals:
    /// A driver's reply arrived on `client`, the connection of application `appName`.
    void applicationReply(ITransportClient *client, const QString &appName, const QByteArray &data);
};
