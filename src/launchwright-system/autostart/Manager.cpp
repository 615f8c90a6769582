/*
 * Keeps the autostart choices as INI files, one directory per application below the data
 * directory, with one file for all users and one for each user. Reading merges three layers into
 * one table: the defaults, then the all-users files, then the user's own. A later layer overwrites
 * an earlier one, so the reading order decides which choice wins. Creating the Manager also
 * deletes the files of users that no longer exist.
 */
#include "autostart/Manager.h"

#include <QLoggingCategory>
#include <caller/QtCallerLog.h>

#include "autostart/UserEntry.h"

#include <Core/ApplicationId.h>
#include <Core/RootFs.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDebug>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>
#include <QSettings>
#include <algorithm>
#include <caller/QtCallerLog.h>

namespace Autostart {
namespace {

const QString AllUsersFile = QStringLiteral("all-users.conf");
// Stored by the settings plug-in for a setting of its own; not an application id.
const QString EnabledMode = QStringLiteral("enabledMode");

// UID 100000 gives "100000.conf". cleanupRemovedUsers() builds the same name by itself, so the two
// must stay alike.
QString perUserFile(int uid)
{
    return QString::number(uid) + QStringLiteral(".conf");
}

// Replaces the file with one that holds a single group. For "org.example.Notes" the group has that
// name with uid -1, and "org.example.Notes|100000" with uid 100000, the form that readConfigs()
// takes apart.
bool writeRuntimeConfig(const QString &path, const QString &application, int uid, bool value)
{
    QFile file(path);
    if (file.exists() && !file.remove()) {
        qWarning() << "couldn't remove old runtime config:" << path;
        return false;
    }
    const QString directory = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(directory)) {
        qWarning() << "couldn't create base directory" << directory << "for" << path;
        return false;
    }
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning() << "couldn't open configuration file for writing:" << path;
        return false;
    }
    file.close();
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(uid == -1 ? application : application + QLatin1Char('|') + QString::number(uid));
    settings.setValue(QStringLiteral("autostart"), value ? QStringLiteral("true") : QStringLiteral("false"));
    settings.endGroup();
    // setValue() changes only memory. The sync writes the file, so that status() can report a
    // failed write.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

QStringList filesUnder(const QDir &directory, const QString &pattern)
{
    QStringList files;
    QDirIterator it(directory.path(), {pattern}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    // The iterator promises no order. Sorting by path makes it predictable which file wins when
    // two set the same application.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

// The first call runs the constructor, which waits for a reply on the system bus. The object is
// never deleted, so callers may keep the pointer.
Manager *Manager::instance()
{
    static Manager *manager = new Manager;
    return manager;
}

Manager::Manager()
    : m_defaults(Core::rootFsPrefix() + QStringLiteral("/etc/am/conf.d"))
    , m_data(Core::rootFsPrefix() + QStringLiteral("/var/lib/am/apps"))
{
    // Has to come before the cleanup, whose D-Bus reply is read as a list of UserEntry.
    registerUserEntryType();
    cleanupRemovedUsers();
}

// The application name becomes a directory name, so it is checked before any path is built. A uid
// of -1 sets the choice for all users, and any other uid touches only that user's file.
bool Manager::setEnabled(int uid, const QString &application, bool value)
{
    if (application != EnabledMode && !Core::ApplicationId(application).isValid()) {
        Caller::warnAboutCaller(*QLoggingCategory::defaultCategory(), std::nullopt,
                                QStringLiteral("Invalid application ID: %1").arg(Caller::shownText(application)));
        return false;
    }
    const QDir directory(m_data.filePath(application));
    if (uid != -1)
        return writeRuntimeConfig(directory.filePath(perUserFile(uid)), application, uid, value);

    // The users' own files are read after the all-users file and would override it, so they are
    // removed before the new common value is written.
    const QFileInfoList files = directory.entryInfoList({QStringLiteral("*.conf")}, QDir::Files);
    for (const QFileInfo &file : files) {
        if (file.fileName() == AllUsersFile)
            continue;
        if (!QFile::remove(file.filePath()))
            qWarning() << "couldn't disable autostart of" << application << "for" << file.baseName() << "uid";
    }
    return writeRuntimeConfig(directory.filePath(AllUsersFile), application, -1, value);
}

// Adds to the table instead of clearing it, which is what lets the caller stack the layers.
void Manager::readConfigs(int uid, const QDir &directory, const QString &pattern, QHash<QString, bool> &table)
{
    for (const QString &path : filesUnder(directory, pattern)) {
        QSettings settings(path, QSettings::IniFormat);
        for (const QString &group : settings.childGroups()) {
            // A group without "|" holds for every user. "org.example.Notes|100000" is skipped when
            // uid is 100001 and sets "org.example.Notes" when uid is 100000.
            const QStringList parts = group.split(QLatin1Char('|'));
            if (parts.size() > 1 && parts.at(1).toInt() != uid)
                continue;
            // A group without an autostart key reads as false, and so turns off an application
            // that an earlier layer enabled.
            table[parts.at(0)] = settings.value(group + QStringLiteral("/autostart")).toBool();
        }
    }
}

// With true in the defaults, false for all users and true in the user's file, the application is
// listed. The names come out in no fixed order, since the table is a hash.
QStringList Manager::enabledApplications(int uid) const
{
    QHash<QString, bool> table;
    readConfigs(uid, m_defaults, QStringLiteral("*.conf"), table);
    readConfigs(uid, m_data, AllUsersFile, table);
    readConfigs(uid, m_data, perUserFile(uid), table);
    QStringList enabled;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        if (it.value())
            enabled << it.key();
    }
    return enabled;
}

// An application that has no directory counts as cleaned up and gives true.
bool Manager::cleanupUninstalledApplication(const QString &application)
{
    // The id becomes a path component: only a valid id cannot climb out of the data directory.
    if (!Core::ApplicationId(application).isValid())
        return false;
    QDir directory(m_data.filePath(application));
    if (directory.exists() && !directory.removeRecursively()) {
        qWarning() << "couldn't remove uninstalled application directory: " << directory.path();
        return false;
    }
    return true;
}

void Manager::cleanupRemovedUsers()
{
    const QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.kestraneos.usermanager"), QStringLiteral("/"),
                                       QStringLiteral("org.kestraneos.usermanager"), QStringLiteral("users"));
    const QDBusReply<QList<UserEntry>> reply = QDBusConnection::systemBus().call(call);
    if (!reply.isValid()) {
        qWarning() << "couldn't get available users list:" << reply.error().name() << reply.error().message();
        // Without the list of users, every per-user file would look like a leftover, so nothing is
        // deleted.
        return;
    }
    QSet<QString> kept;
    for (const UserEntry &user : reply.value())
        kept.insert(QString::number(user.uid) + QStringLiteral(".conf"));

    // The paths are all collected before the loop, so deleting files does not disturb the search.
    for (const QString &path : filesUnder(m_data, QStringLiteral("*.conf"))) {
        const QFileInfo file(path);
        if (file.fileName() == AllUsersFile || kept.contains(file.fileName()))
            continue;
        if (!QFile::remove(path))
            qWarning() << "couldn't remove user config:" << file.absoluteFilePath();
        // The directory goes only when its last file has gone; an all-users.conf or another user's
        // file keeps it.
        QDir directory = file.dir();
        if (directory.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty() && !directory.removeRecursively())
            qWarning() << "coudln't cleanup empty directory" << directory.path();
    }
}

} // namespace Autostart
