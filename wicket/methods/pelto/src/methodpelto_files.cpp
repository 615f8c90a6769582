// The files shared with the client, the session hooks and the delayed removal of a user's data.
#include "methodpelto_p.h"

#include "peltopaths.h"
#include "sharedfile.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QSettings>

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

struct Account {
    QString name;
    QString home;
};

// Looks up the user's name and home folder. The strings are copied out before the buffer that
// getpwuid_r filled goes away.
std::optional<Account> account(uint uid)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may return -1 when the system sets no limit, and then 16384 bytes are used.
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    // A uid without an account gives return value 0 and a null result, so both have to be checked.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return Account{QFile::decodeName(found->pw_name), QFile::decodeName(found->pw_dir)};
}

QString methodPolicyFile()
{
    return QStringLiteral("%1/%2/current.conf").arg(PeltoPaths::MethodsDirectory, QStringLiteral("pelto"));
}

// Files that the client writes are believed only when they are the client's group's and nobody
// else may write them.
SharedFile::Rules clientRules(std::optional<uid_t> owner = std::nullopt)
{
    // When the group cannot be found the rule demands gid_t(-1), which is not a valid group,
    // instead of leaving the group open.
    return {owner, SharedFile::groupId(PeltoPaths::ClientGroup).value_or(gid_t(-1))};
}

} // namespace

// Copies the attempt limit from a policy file into the method's options. Without force it does
// nothing once the method has its own settings file, so the default policy only fills the gap at
// first use, while the current policy is passed with force and replaces the limit.
void MethodPeltoPrivate::syncPolicy(const QString &path, bool force)
{
    if (QFileInfo::exists(methodPolicyFile()) && !force)
        return;
    QVariant value;
    if (path == PeltoPaths::CurrentPolicy) {
        const auto read = SharedFile::readValue(path, PeltoKeys::MaxAttempts, clientRules());
        // A file that fails the rules or cannot be read leaves the stored limit as it was.
        if (!read)
            return;
        value = *read;
    } else {
        // A missing key yields 0 here, which increaseAttempts takes as no limit.
        value = QSettings(path, QSettings::NativeFormat).value(PeltoKeys::MaxAttempts);
    }
    q->setOptionInternal(0, PeltoKeys::MaxAttempts, value.toInt());
}

std::optional<int> MethodPeltoPrivate::getChildAttempts()
{
    // The file must belong to the client's user as well as to its group. No value is kept apart
    // from a count of 0, so that callers leave the stored count alone when reading fails.
    const auto value = SharedFile::readValue(child.userConfigPath, PeltoKeys::Attempts, clientRules(child.uid));
    if (!value)
        return std::nullopt;
    return value->toInt();
}

void MethodPeltoPrivate::handleChildDirectoryChanged(const QString &path)
{
    if (path == PeltoPaths::SocketDirectory)
        handleChildSocket(path);
    else if (path == child.sharedDirectory)
        handleChildSharedDirectory(path);
    else if (path == child.homeDirectory)
        handleHomeDirectory(path);
}

void MethodPeltoPrivate::handleChildFileChanged(const QString &path)
{
    // After the client's teardown the uid is 0, and a count stored under it would land among the
    // method's own options.
    if (path == child.userConfigPath && child.uid != 0) {
        if (const auto attempts = getChildAttempts())
            q->setOptionInternal(child.uid, PeltoKeys::Attempts, *attempts);
    } else if (path == PeltoPaths::CurrentPolicy) {
        syncPolicy(path, true);
    }
}

void MethodPeltoPrivate::handleChildSharedDirectory(const QString &)
{
    if (child.uid != 0 && !child.userConfigPath.isEmpty() && QFileInfo::exists(child.userConfigPath)) {
        // The owner is set before the count is read, because getChildAttempts refuses a file that
        // is not the user's.
        if (!SharedFile::changeOwner(child.userConfigPath, SharedFile::Kind::File, child.uid, child.gid))
            qCWarning(lcPelto) << "Failed to change owner for" << child.userConfigPath << "to" << child.uid
                               << child.gid;
        // QFileSystemWatcher drops a file that was removed or replaced, so the watch is renewed
        // with each change of the folder. Adding a path that is still watched changes nothing.
        watcher.addPath(child.userConfigPath);
        if (const auto attempts = getChildAttempts())
            q->setOptionInternal(child.uid, PeltoKeys::Attempts, *attempts);
    }
    if (QFileInfo::exists(PeltoPaths::CurrentPolicy)) {
        watcher.addPath(PeltoPaths::CurrentPolicy);
        syncPolicy(PeltoPaths::CurrentPolicy, true);
    }
}

// Finishes a start that handleUserSessionStarted put off: each change in the home folder is
// checked until the wizard's marker exists.
void MethodPeltoPrivate::handleHomeDirectory(const QString &path)
{
    if (child.uid == 0) {
        qCWarning(lcPelto) << "handleHomeDirectory"
                           << "unexpected home directory change" << path;
        watcher.removePath(child.homeDirectory);
        return;
    }
    if (!QFileInfo::exists(child.homeDirectory + QLatin1Char('/') + PeltoPaths::WizardMarker))
        return;
    // Without a pending authentication the client starts for the user whose session was delayed.
    if (!launchChild(uid != 0 ? uid : child.uid))
        qCWarning(lcPelto) << "handleHomeDirectory"
                           << "Couldn't start Pelto client";
    // The watch ends whether or not the start worked, so the marker triggers a single try.
    watcher.removePath(child.homeDirectory);
}

void MethodPeltoPrivate::handleUserSessionStarted(uint sessionUid, bool flag)
{
    // Picks up a linked desktop file whose target was still missing when the daemon started.
    if (!child.tryToParseManifest())
        return;
    if (!child.sharedDirectory.isEmpty())
        watcher.addPath(child.sharedDirectory);
    // The default comes first and without force, so that the current policy, if there is one, has
    // the last word.
    if (QFileInfo::exists(PeltoPaths::DefaultPolicy))
        syncPolicy(PeltoPaths::DefaultPolicy, false);
    if (QFileInfo::exists(PeltoPaths::CurrentPolicy)) {
        watcher.addPath(PeltoPaths::CurrentPolicy);
        syncPolicy(PeltoPaths::CurrentPolicy, true);
    }
    if (!flag)
        return;
    if (child.launched) {
        qCWarning(lcPelto) << "handleUserSessionStarted"
                           << "Pelto client is already running, terminate...";
        child.kill();
    }
    const auto user = account(sessionUid);
    if (!user) {
        qCWarning(lcPelto) << "Cannot get name for" << sessionUid;
        return;
    }
    // With the marker present there is nothing to wait for. A removal that increaseAttempts marked
    // at the lock is carried out now, and the client itself starts with the first attempt.
    if (QFileInfo::exists(user->home + QLatin1Char('/') + PeltoPaths::WizardMarker)) {
        if (q->getOptionInternal(sessionUid, PeltoKeys::DelayedDeletion).toBool())
            removeUserDataInternal(sessionUid, user->name);
        return;
    }
    qCWarning(lcPelto) << "Delaying child launch for" << sessionUid;
    // Remembered for handleHomeDirectory, which may run when no attempt has set a user.
    child.uid = sessionUid;
    child.homeDirectory = user->home;
    watcher.addPath(user->home);
}

void MethodPeltoPrivate::handleUserSessionStopped(bool flag)
{
    if (!child.desktopFileExists)
        return;
    if (!child.userConfigPath.isEmpty())
        watcher.removePath(child.userConfigPath);
    if (!flag)
        return;
    if (!child.launched)
        qCWarning(lcPelto) << "handleUserSessionStopped"
                           << "Pelto client is not launched";
    if (child.state() != QProcess::NotRunning) {
        // Only asks the process to end; the cleanup follows when its state change is reported.
        child.terminate();
        return;
    }
    qCWarning(lcPelto) << "handleUserSessionStopped"
                       << "Pelto client is not running";
}

// Asks the system service to remove the user's data and does not wait for it.
void MethodPeltoPrivate::removeUserDataInternal(uint userUid, const QString &userName)
{
    const QDBusMessage call =
        QDBusMessage::createMethodCall(PeltoPaths::WiperService, PeltoPaths::WiperPath, PeltoPaths::WiperInterface,
                                       QStringLiteral("ProcessTargetUser"))
        << userName;
    auto *watch = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call), this);
    connect(watch, &QDBusPendingCallWatcher::finished, this, [this, userUid](QDBusPendingCallWatcher *reply) {
        reply->deleteLater();
        if (reply->isError()) {
            qCWarning(lcPelto) << "Call"
                               << "ProcessTargetUser"
                               << "to" << PeltoPaths::WiperService << "failed:" << reply->error().message();
            return;
        }
        // Cleared only after the service has answered without error, so a failed call is tried
        // again at a later session start.
        q->setOptionInternal(userUid, PeltoKeys::DelayedDeletion, false);
    });
}
