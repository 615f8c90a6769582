/*
 * Answers two questions from separate sources: the constructor fills the list of system
 * applications that isUninstallable() reads, while isCurrentUserLink() looks only at the item it
 * is given.
 */
#include "AppControl.h"

#include <QDebug>
#include <QSettings>
#include <QStandardPaths>

AppControl::AppControl(QObject *parent)
    : QObject(parent)
{
    const QSettings settings(QStringLiteral("/usr/share/glimmark/glimmark.conf"), QSettings::IniFormat);
    m_systemApplications = settings.value(QStringLiteral("SystemApplications/list")).toStringList();
    // An empty value reads as one empty path, which names no application.
    m_systemApplications.removeAll(QString());
    if (m_systemApplications.isEmpty())
        qWarning() << Q_FUNC_INFO << "List of uninstallable apps is empty";
}

bool AppControl::isUninstallable(const QString &desktopPath) const
{
    // A missing or unreadable configuration also leaves the list empty, so the first test refuses
    // removal while it is unknown which applications belong to the system.
    return !m_systemApplications.isEmpty() && !m_systemApplications.contains(desktopPath);
}

bool AppControl::isCurrentUserLink(LauncherItem *item) const
{
    if (!item)
        return false;
    return item->readValue(QStringLiteral("Type")) == QLatin1String("Link") &&
           item->filePath().startsWith(QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation));
}
