// The client process: its command line, its folders, its start and its end.
#include "methodpelto_p.h"

#include "peltopaths.h"
#include "sharedfile.h"

#include <appcard/ManifestEntry.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <cerrno>

namespace {

// The shared folder is the client's and the daemon's alone.
constexpr mode_t SharedDirectoryMode = 0750;

// The name is placed between a folder and a suffix to form a profile path, so it must stay a
// single visible file name: "Internet" passes, while "a/b", ".hidden" and an empty name do not.
bool isSafePermission(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.startsWith(QLatin1Char('.'));
}

} // namespace

// Prepares the watches and signal handlers but starts no process; the client is launched by an
// attempt or by the end of the wizard. The connection begins as an unconnected placeholder that
// connectToChild replaces.
MethodPeltoPrivate::MethodPeltoPrivate(MethodPelto *q)
    : QObject(q)
    , connection(QString())
    , watcher(q)
    , child(this)
    , q(q)
{
    // Without a desktop file nothing is connected or watched. A link with a missing target still
    // counts as found, so the handlers are ready when the target appears.
    if (!child.detectManifest())
        return;
    connect(&child, &QProcess::errorOccurred, this, &MethodPeltoPrivate::onChildErrorOccurred);
    connect(&child, &QProcess::readyReadStandardOutput, this, &MethodPeltoPrivate::onReadyStdout);
    connect(&child, &QProcess::readyReadStandardError, this, &MethodPeltoPrivate::onReadyStderr);
    connect(&child, &QProcess::stateChanged, this, &MethodPeltoPrivate::onChildStateChanged);
    connect(&child, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &MethodPeltoPrivate::onChildFinished);
    connect(&watcher, &QFileSystemWatcher::directoryChanged, this, &MethodPeltoPrivate::handleChildDirectoryChanged);
    connect(&watcher, &QFileSystemWatcher::fileChanged, this, &MethodPeltoPrivate::handleChildFileChanged);

    // The folder has to exist before the next step, because QFileSystemWatcher cannot watch a path
    // that is missing.
    if (!QDir().mkpath(PeltoPaths::SocketDirectory))
        qCCritical(lcPelto) << "Cannot create auxiliary directory" << PeltoPaths::SocketDirectory;
    watcher.addPath(PeltoPaths::SocketDirectory);
    // The shared folder may not exist yet; launchChild creates it and adds the watch then.
    if (!child.sharedDirectory.isEmpty() && QFileInfo::exists(child.sharedDirectory))
        watcher.addPath(child.sharedDirectory);
    if (QFileInfo::exists(PeltoPaths::DefaultPolicy))
        syncPolicy(PeltoPaths::DefaultPolicy, false);
}

MethodPeltoPrivate::~MethodPeltoPrivate()
{
    // Takes over the last policy the client wrote, since no watcher will report it any more.
    if (QFileInfo::exists(PeltoPaths::CurrentPolicy))
        syncPolicy(PeltoPaths::CurrentPolicy, true);
    // The process goes first, while the slots it may still signal have their members.
    child.disconnect(this);
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        // Waits at most three seconds for the killed process, so that shutting down cannot hang on
        // it.
        child.waitForFinished(3000);
    }
    // The interface uses the connection and therefore goes before it.
    clientInterface.reset();
    if (connection.isConnected())
        QDBusConnection::disconnectFromPeer(PeltoPaths::ConnectionName);
}

// Builds firejail's arguments from the manifest. An empty list means refusal, and launchChild then
// starts nothing. The permissions are read from the desktop file again at each launch, while the
// names and the command come from the earlier parse.
QStringList MethodPeltoPrivate::getLaunchArgs()
{
    if (child.organizationName.isEmpty()) {
        qCCritical(lcPelto) << "Empty OrganizationName= statement in desktop file";
        return {};
    }
    if (child.applicationName.isEmpty()) {
        qCCritical(lcPelto) << "Empty ApplicationName= statement in desktop file";
        return {};
    }
    if (child.execCommand.isEmpty()) {
        qCCritical(lcPelto) << "Empty ExecCmd= statement in desktop file.";
        return {};
    }
    if (!ChildProcess::isSafeName(child.organizationName) || !ChildProcess::isSafeName(child.applicationName)) {
        qCCritical(lcPelto) << "Refusing OrganizationName=" << child.organizationName
                            << "ApplicationName=" << child.applicationName << "of" << PeltoPaths::DesktopFile;
        return {};
    }
    const auto entry = AppCard::ManifestEntry::fromFilename(QFile::encodeName(PeltoPaths::DesktopFile).toStdString());
    if (!entry) {
        qCCritical(lcPelto) << "Cannot open desktop file" << PeltoPaths::DesktopFile;
        return {};
    }

    QStringList profiles;
    for (const std::string &permission : entry->appPermissions()) {
        const QString name = QString::fromStdString(permission);
        if (!isSafePermission(name)) {
            qCCritical(lcPelto) << "Skipping permission" << name << "of" << PeltoPaths::DesktopFile;
            continue;
        }
        // The first folder that holds the profile wins, so a file in PermissionsDirectory hides
        // one of the same name in InstalledPermissionsDirectory. A permission without a profile in
        // either adds no argument.
        for (const QString &folder : {PeltoPaths::PermissionsDirectory, PeltoPaths::InstalledPermissionsDirectory}) {
            const QString profile = folder + name + PeltoPaths::PermissionSuffix;
            if (QFileInfo::exists(profile)) {
                profiles << QStringLiteral("--profile=") + profile;
                break;
            }
        }
    }
    // Added last and in every case, so a manifest without permissions still gets this profile.
    profiles << PeltoPaths::BaseProfile;

    const QString &o = child.organizationName;
    const QString &a = child.applicationName;
    // For the names "org" and "app" this gives "org.app", and the nested form below gives
    // "org/app"; the arguments use both spellings for the user's folders.
    const QString dotted = o + QLatin1Char('.') + a;
    const QString nested = o + QLatin1Char('/') + a;
    // No shell is involved in the start, so ${HOME} reaches firejail as written and is expanded
    // there.
    QStringList args{
        QStringLiteral("--quiet"),
        QStringLiteral("--template=OrganizationName:") + o,
        QStringLiteral("--template=ApplicationName:") + a,
        QStringLiteral("--private-bin=") + dotted,
        QStringLiteral("--whitelist=/usr/share/") + dotted,
        QStringLiteral("--whitelist=${HOME}/.local/share/") + dotted,
        QStringLiteral("--whitelist=${HOME}/.config/") + dotted,
        QStringLiteral("--whitelist=${HOME}/.cache/") + dotted,
        QStringLiteral("--mkdir=${HOME}/.cache/") + nested,
        QStringLiteral("--whitelist=${HOME}/.cache/") + nested,
        QStringLiteral("--mkdir=${HOME}/.local/share/") + nested,
        QStringLiteral("--whitelist=${HOME}/.local/share/") + nested,
        QStringLiteral("--mkdir=${HOME}/.config/") + nested,
        QStringLiteral("--whitelist=${HOME}/.config/") + nested,
        QStringLiteral("--whitelist=/srv/shared/") + nested,
        QStringLiteral("--dbus-user.own=") + dotted,
        QStringLiteral("--dbus-system.talk=ru.zyl.AuthService"),
    };
    // The order matters: firejail reads options up to the command, and what follows the command,
    // here --no-gui, belongs to the client.
    args << profiles << child.execCommand << QStringLiteral("--no-gui");
    return args;
}

// Hands the socket folder and the shared folder to the user the client will run as, so that it can
// create its socket and files there. child.uid, child.gid and both names must be set before.
bool MethodPeltoPrivate::prepareEnvironment()
{
    if (!SharedFile::changeOwner(PeltoPaths::SocketDirectory, SharedFile::Kind::Directory, child.uid, child.gid)) {
        qCCritical(lcPelto) << "Cannot change owner of directory" << PeltoPaths::SocketDirectory << strerror(errno);
        return false;
    }
    const QString shared =
        PeltoPaths::SharedRoot + QLatin1Char('/') + child.organizationName + QLatin1Char('/') + child.applicationName;
    // Creates missing parent folders too, but only the innermost one changes its owner and mode
    // below.
    if (!QDir().mkpath(shared)) {
        qCWarning(lcPelto) << "Cannot create directory" << shared;
        return false;
    }
    if (!SharedFile::changeOwner(shared, SharedFile::Kind::Directory, child.uid, child.gid, SharedDirectoryMode)) {
        qCCritical(lcPelto) << "Cannot change owner of directory." << shared << strerror(errno);
        return false;
    }
    return true;
}

// Starts the client for a user. True means that it is running or on its way, not that it can be
// reached: that is known only when its socket appears. The checks come first, then the folders and
// files, then the process, so a refusal by an early check leaves nothing changed on disk.
bool MethodPeltoPrivate::launchChild(uint forUid)
{
    if (child.launched)
        return true;
    if (launchesLeft == 0)
        return false;
    // Spent before the checks, so a launch that fails on one of them uses up the budget as well.
    --launchesLeft;
    if (!child.tryToParseManifest())
        return false;
    if (child.sharedDirectory.isEmpty()) {
        qCCritical(lcPelto) << "Shared directory is not set";
        return false;
    }
    const QString userName = LibWicketd::userName(forUid);
    if (userName.isNull()) {
        qCCritical(lcPelto) << "Cannot name for" << forUid;
        return false;
    }
    const auto groupId = SharedFile::groupId(PeltoPaths::ClientGroup);
    if (!groupId) {
        qCCritical(lcPelto) << "Cannot get GID of" << PeltoPaths::ClientGroup;
        return false;
    }
    // Set before the steps below, because the folders, the user's file and setupChildProcess all
    // take their owner from here.
    child.uid = forUid;
    child.gid = *groupId;

    const QStringList args = getLaunchArgs();
    // The client must run as an ordinary user and group, so root is refused for both.
    if (args.isEmpty() || child.uid == 0 || child.gid == 0)
        return false;
    if (!prepareEnvironment())
        return false;

    // Possible only now that prepareEnvironment has made sure the folder exists.
    watcher.addPath(child.sharedDirectory);
    if (QFileInfo::exists(PeltoPaths::CurrentPolicy)) {
        syncPolicy(PeltoPaths::CurrentPolicy, true);
        watcher.addPath(PeltoPaths::CurrentPolicy);
    }

    // One file per user: uid 100000 gets 100000.conf in the shared folder. The client and the
    // daemon exchange the attempt count through it.
    child.userConfigPath = QStringLiteral("%1/%2.conf").arg(child.sharedDirectory).arg(child.uid);
    if (!LibWicketd::restrictPermissions(child.userConfigPath) ||
        !SharedFile::changeOwner(child.userConfigPath, SharedFile::Kind::File, child.uid, child.gid)) {
        qCWarning(lcPelto) << "launchChild"
                           << "Cannot set owner of" << child.userConfigPath << "to" << child.uid << child.gid << errno;
        return false;
    }
    // Gives the client the daemon's count to start from. A failure is only logged and does not
    // stop the launch.
    if (!SharedFile::writeValue(child.userConfigPath, PeltoKeys::Attempts,
                                q->getOptionInternal(child.uid, PeltoKeys::Attempts)))
        qCWarning(lcPelto) << "launchChild"
                           << "Cannot write" << child.userConfigPath;
    if (QFileInfo::exists(child.userConfigPath))
        watcher.addPath(child.userConfigPath);

    // Emptied first, since the same object is used for each launch.
    child.supplementaryGroups.clear();
    for (const QString &group : PeltoPaths::SupplementaryGroups) {
        const auto id = SharedFile::groupId(group);
        if (!id)
            qCWarning(lcPelto) << "Cannot get GID." << group;
        // A group that is missing on this system is replaced by the client's own group, which
        // grants nothing beyond what the process has anyway.
        child.supplementaryGroups << (id ? *id : child.gid);
    }

    // Starts from the daemon's own environment and replaces what must point to the user: for uid
    // 100000 the session bus becomes /run/user/100000/dbus/user_bus_socket.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), QStringLiteral("/home/") + userName);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=/run/user/%1/dbus/user_bus_socket").arg(child.uid));
    child.setProcessEnvironment(environment);
    // Marks errors that arrive while start is still on the stack. onChildErrorOccurred then stays
    // silent and the caller learns of the failure from the return value, so an attempt is not
    // ended twice.
    launching = true;
    child.start(PeltoPaths::Firejail, args, QIODevice::ReadWrite);
    launching = false;
    // A program that cannot be executed at all may be reported before start returns.
    return child.state() != QProcess::NotRunning;
}

// Puts the flow back to the launching step. Callers pass child.launched, which is cleared here at
// once, so the full teardown runs once for each launched client even though both the state change
// and the finish are reported.
void MethodPeltoPrivate::setChildUnavailable(bool teardown)
{
    child.launched = false;
    child.socketReady = false;
    state = 1;
    newAttempt();
    if (!teardown)
        return;
    clientInterface.reset();
    QDBusConnection::disconnectFromPeer(PeltoPaths::ConnectionName);
    connection = QDBusConnection(QString());
    // The watch has to go while the path is still known, as the next step clears it.
    if (!child.userConfigPath.isEmpty())
        watcher.removePath(child.userConfigPath);
    child.userConfigPath.clear();
    watcher.removePath(PeltoPaths::CurrentPolicy);
    child.uid = 0;
    child.gid = 0;
    // A socket left behind would be taken for the new client's as soon as that one reports
    // Running.
    QFile::remove(PeltoPaths::SocketDirectory + QLatin1Char('/') + PeltoPaths::SocketName);
    qCDebug(lcPelto) << "setChildUnavailable"
                     << "locking the screen";
    // This is the user being authenticated, not the client's user, which has just been cleared.
    q->restartAuth(uid);
}

void MethodPeltoPrivate::onChildStateChanged(QProcess::ProcessState newState)
{
    // Updated before the cases below, because makeAuth, reached through handleChildSocket, returns
    // while the client is starting.
    child.starting = newState == QProcess::Starting;
    const char *text = "<unknown>";
    switch (newState) {
    case QProcess::Starting:
        text = "Client is starting";
        setChildUnavailable(child.launched);
        break;
    case QProcess::Running:
        text = "Client has started";
        // Must be set before the socket check, which ignores sockets as long as no client is
        // launched.
        child.launched = true;
        // A socket made before this report saw no launched client.
        handleChildSocket(PeltoPaths::SocketDirectory);
        break;
    case QProcess::NotRunning:
        text = "Client is not running";
        // QProcess reports this state before it emits finished, so the teardown normally happens
        // here.
        setChildUnavailable(child.launched);
        break;
    }
    qCDebug(lcPelto) << "onChildStateChanged" << text;
}

void MethodPeltoPrivate::onChildFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    qCWarning(lcPelto) << "onChildFinished"
                       << "Client has terminated"
                       << "exitCode" << exitCode << "exitStatus" << exitStatus;
    // Usually finds launched already false and then only repeats the light reset.
    setChildUnavailable(child.launched);
    // With a user still set, the state is 1 again and this starts the client anew, until
    // launchesLeft is used up and the attempt ends with CannotStartClient.
    makeAuth();
}

// Ends the waiting attempt when the program could not be started after start had returned. Other
// errors are only logged, since a crash also arrives as onChildFinished.
void MethodPeltoPrivate::onChildErrorOccurred(QProcess::ProcessError error)
{
    qCDebug(lcPelto) << "onChildErrorOccurred"
                     << "error" << error;
    // firejail that cannot be executed never reaches Running nor finishes: without this the
    // attempt that started it would wait for an answer for ever.
    if (error == QProcess::FailedToStart && !launching && uid != 0) {
        qCWarning(lcPelto) << "Cannot start" << PeltoPaths::Firejail << child.errorString();
        requestInput(SettingsPelto::Connecting, SettingsPelto::CannotStartClient);
    }
}

void MethodPeltoPrivate::onReadyStdout()
{
    // Reading also empties QProcess's buffer, which would otherwise grow for as long as the client
    // writes.
    qCDebug(lcPelto) << "onReadyStdout"
                     << "client stdout:" << child.readAllStandardOutput();
}

void MethodPeltoPrivate::onReadyStderr()
{
    qCDebug(lcPelto) << "onReadyStderr"
                     << "client stderr:" << child.readAllStandardError();
}
