#pragma once

#include "AppInfo.h"

#include <QAbstractListModel>
#include <QDBusConnection>
#include <QList>
#include <QPair>
#include <QVector>
#include <functional>

class QDBusMessage;

/// The applications the sandbox daemon knows, each with whether the daemon asks the device's users
/// for its permissions at launch; a change applies to every device user.
class PermissionsManager : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(bool loaded MEMBER m_loaded NOTIFY loadedChanged)

public:
    enum Role { KeyRole = Qt::UserRole, ValueRole, DescriptionRole };
    using Users = std::function<QList<uint>()>;

    static constexpr const char *ServiceName = "org.kestraneos.kestjaild1";
    static constexpr const char *ObjectPath = "/org/kestraneos/kestjaild1";
    static constexpr const char *InterfaceName = "org.kestraneos.kestjaild1";
    static constexpr const char *ApplicationsDirectory = "/usr/share/applications/";

    /// Talks to the daemon on the system bus about the members of the group "users".
    explicit PermissionsManager(QObject *parent = nullptr);
    PermissionsManager(const QDBusConnection &bus, Users users, QObject *parent);

    /// The user ids of the members listed in the group "users" whose passwd entry has a comment
    /// field, in member order.
    static QList<uint> deviceUsers();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QHash<int, QByteArray> roleNames() const override;

    /// Switches the prompt off for every known application, shown or not, and every user.
    Q_INVOKABLE void grantAllPermissions();
    /// Sends the prompt flag for every device user; stops at the first failure, after which the
    /// rows are reloaded to show what the daemon holds, as they are after a success when `reload`.
    void grantPermissions(const QString &applicationId, int value, bool reload);

public slots:
    /// Rebuilds every row; blocks on the daemon.
    void load();

signals:
    void loadedChanged();

private:
    QDBusMessage call(const QString &method, const QList<QVariant> &arguments = {}) const;
    QStringList applications() const;
    int promptFlag(const QList<uint> &users, const QString &applicationId) const;

    QDBusConnection m_bus;
    Users m_users;
    QVector<QPair<QString, AppInfo>> m_rows;
    bool m_loaded = false;
};
