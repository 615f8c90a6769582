/*
 * Mirrors the sandbox daemon's per-user prompt flags in a list model and writes changes back over
 * D-Bus. The model starts empty; load(), called directly or by the daemon's signals, asks for the
 * device users and the application ids, then builds a row for each application with a visible
 * desktop entry. An edit goes through setData() to grantPermissions(), which sends the flag and
 * then has the rows reloaded. Calls to the daemon block the calling thread.
 */
#include "PermissionsManager.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDebug>
#include <grp.h>
#include <mlite5/MDesktopEntry.h>
#include <pwd.h>

PermissionsManager::PermissionsManager(QObject *parent)
    : PermissionsManager(QDBusConnection::systemBus(), &PermissionsManager::deviceUsers, parent)
{
}

PermissionsManager::PermissionsManager(const QDBusConnection &bus, Users users, QObject *parent)
    : QAbstractListModel(parent)
    , m_bus(bus)
    , m_users(std::move(users))
{
    for (const char *signal : {"ApplicationAdded", "ApplicationRemoved"})
        m_bus.connect(QString::fromLatin1(ServiceName), QString::fromLatin1(ObjectPath),
                      QString::fromLatin1(InterfaceName), QString::fromLatin1(signal), this, SLOT(load()));
}

QList<uint> PermissionsManager::deviceUsers()
{
    QList<uint> users;
    const group *users_group = getgrnam("users");
    if (!users_group) {
        qCritical() << "Getting user group failed";
        return users;
    }
    for (char **member = users_group->gr_mem; member && *member; ++member) {
        // getpwnam() may reuse one static buffer, so the uid is copied out before the next member
        // is looked up.
        const passwd *entry = getpwnam(*member);
        if (entry && entry->pw_gecos)
            users.append(entry->pw_uid);
    }
    return users;
}

int PermissionsManager::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children.
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant PermissionsManager::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const auto &[id, info] = m_rows.at(index.row());
    switch (role) {
    case KeyRole:
        return id;
    case ValueRole:
        return info.value;
    case DescriptionRole:
        return info.description;
    default:
        return {};
    }
}

bool PermissionsManager::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != ValueRole || !index.isValid() || index.row() >= m_rows.size())
        return false;
    const int flag = value.toInt();
    if (flag == m_rows.at(index.row()).second.value)
        return true;
    m_rows[index.row()].second.value = flag;
    // This can run load(), which rebuilds m_rows, so the index has to be checked again below: with
    // five rows, editing row 4 after an application has gone leaves four rows and no dataChanged.
    grantPermissions(m_rows.at(index.row()).first, flag, true);
    if (index.row() < m_rows.size())
        emit dataChanged(index, index, {ValueRole});
    return true;
}

QHash<int, QByteArray> PermissionsManager::roleNames() const
{
    return {{KeyRole, "key"}, {ValueRole, "value"}, {DescriptionRole, "desc"}};
}

void PermissionsManager::load()
{
    // Both lists are fetched before the reset begins, so a failed or empty answer leaves the old
    // rows and the loaded flag as they were.
    const QList<uint> users = m_users();
    if (users.isEmpty()) {
        qCritical() << "Could not process uids list";
        return;
    }
    const QStringList ids = applications();
    if (ids.isEmpty()) {
        qCritical() << "Could not process applications list";
        return;
    }
    beginResetModel();
    m_rows.clear();
    for (const QString &id : ids) {
        const MDesktopEntry entry(QString::fromLatin1(ApplicationsDirectory) + id + QStringLiteral(".desktop"));
        if (!entry.isValid() || entry.noDisplay())
            continue;
        const QString name = entry.name();
        m_rows.append({id, AppInfo{0, name.isEmpty() ? id : name}});
        m_rows.last().second.value = promptFlag(users, id);
    }
    endResetModel();
    m_loaded = true;
    emit loadedChanged();
}

void PermissionsManager::grantAllPermissions()
{
    // Reload is off here so that the rows are rebuilt once at the end instead of once per
    // application; a failure for one does not stop the rest.
    for (const QString &id : applications())
        grantPermissions(id, 0, false);
    load();
}

// applicationId may refer to a string inside m_rows, as it does from setData(), and load() clears
// that list, so it must not be used after a reload. If the second of three users fails, the first
// keeps the new value and the third is not reached.
void PermissionsManager::grantPermissions(const QString &applicationId, int value, bool reload)
{
    const QList<uint> users = m_users();
    if (users.isEmpty())
        return;
    for (uint user : users) {
        // The argument types make the D-Bus signature, here "usi", so the uid must stay unsigned
        // and the flag a plain int.
        const QDBusMessage reply = call(QStringLiteral("SetShowPrompt"), {user, applicationId, value});
        if (reply.type() != QDBusMessage::ReplyMessage) {
            qCritical() << "Unable to set the permission prompt of" << applicationId << "for" << user << ":"
                        << reply.errorName() << reply.errorMessage();
            // The rows show what the daemon holds, not the value that failed to reach it.
            if (reload)
                load();
            return;
        }
    }
    if (reload)
        load();
}

QDBusMessage PermissionsManager::call(const QString &method, const QList<QVariant> &arguments) const
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        QString::fromLatin1(ServiceName), QString::fromLatin1(ObjectPath), QString::fromLatin1(InterfaceName), method);
    message.setArguments(arguments);
    // Waits for the reply; a failure comes back as an error message, which is why callers test the
    // type.
    return m_bus.call(message);
}

QStringList PermissionsManager::applications() const
{
    const QDBusMessage reply = call(QStringLiteral("GetApplications"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCritical() << "Unable to list the sandboxed applications:" << reply.errorName() << reply.errorMessage();
        return {};
    }
    return qdbus_cast<QStringList>(reply.arguments().first());
}

// A user whose query fails is passed over: answers of 0, error and 1 give 1, while 0 and error
// give 0.
int PermissionsManager::promptFlag(const QList<uint> &users, const QString &applicationId) const
{
    // One user who is asked is enough: the others are not queried.
    for (uint user : users) {
        const QDBusMessage reply = call(QStringLiteral("GetShowPrompt"), {user, applicationId});
        // Requiring the exact signature "i" also guarantees that the first argument exists.
        const bool isInt = reply.type() == QDBusMessage::ReplyMessage && reply.signature() == QLatin1String("i");
        if (!isInt) {
            qCritical() << "Unable to read the permission prompt of" << applicationId << "for" << user << ":"
                        << reply.errorName() << reply.errorMessage();
            continue;
        }
        if (reply.arguments().first().toInt() != 0)
            return 1;
    }
    return 0;
}
