#pragma once

#include <QDir>
#include <QHash>
#include <QString>
#include <QStringList>

namespace Autostart {

/// The autostart files: read-only defaults of the system image, and per application an all-users
/// file and one file per user. Created once per process; creating it drops the files of users that
/// no longer exist.
class Manager {
public:
    static Manager *instance();

    bool setEnabled(int uid, const QString &application, bool value);
    QStringList enabledApplications(int uid) const;
    bool cleanupUninstalledApplication(const QString &application);
    void cleanupRemovedUsers();

private:
    Manager();

    static void readConfigs(int uid, const QDir &directory, const QString &pattern, QHash<QString, bool> &table);

    const QDir m_defaults;
    const QDir m_data;
};

} // namespace Autostart
